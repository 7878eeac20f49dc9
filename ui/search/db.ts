// The calls of the server's image index (/db/*) and the records they carry. Every call goes
// through apiClient, which reports failures; callers only see the rejection and keep their
// state. The tag calls of file lists live in browse/api and are re-exported here.
import { apiClient } from '@/core/apiClient'
import type { FileEntry, Tag } from '@/core/types'
import type { TagSearchQuery } from '@/workspace/types'
import type { FilesPage } from '@/browse/cursorListLoader'
import { splitFolderList } from './folderList'

export type { Tag } from '@/core/types'
export type { TagSearchQuery } from '@/workspace/types'
export {
  addExtraPath,
  batchUpdateImageTag,
  getImageTags,
  removeExtraPath,
  toggleCustomTagToImg,
} from '@/browse/api'

/** The status of the index, as /db/basic_info answers. */
export interface IndexInfo {
  img_count: number
  expired: boolean
  tags: Tag[]
  /** When the last complete update finished, in ms since the epoch; null before the first. */
  last_update_ms?: number | null
  /** How many tags each type has, where `tags` lists only the most used of a type. */
  tag_totals?: Record<string, number>
}

/** One cursor-paged page of search results: `files` and the `cursor` of the next page. */
export type FilePage = FilesPage

/** How far a running update is, as /db/update_progress answers. */
export interface UpdateProgress {
  running: boolean
  phase: 'idle' | 'walking' | 'reading' | 'finishing' | string
  /** Pictures read so far. */
  done: number
  /** Pictures found new or changed; 0 while the folders are still being walked. */
  total: number
}

export const getBasicInfo = () => apiClient.get<IndexInfo>('/db/basic_info')

export const getExpiredDirs = () => apiClient.get<{ expired: boolean }>('/db/expired_dirs')

export const getUpdateProgress = () => apiClient.get<UpdateProgress>('/db/update_progress')

/** Brings the index up to date; may run for minutes, so it has no time limit. */
export const updateImageData = () => apiClient.post<void>('/db/update_image_data', {})

export const rebuildIndex = () => apiClient.post<void>('/db/rebuild_index')

const tagQueryBody = (query: TagSearchQuery) => ({
  and_tags: query.and_tags,
  or_tags: query.or_tags,
  not_tags: query.not_tags,
  folder_paths: splitFolderList(query.folder_paths_str),
})

/** One page of the pictures matching `query`; an empty scope searches the whole index. */
export function matchImagesByTags(query: TagSearchQuery, cursor: string): Promise<FilePage> {
  return apiClient.post<FilePage>('/db/match_images_by_tags', { ...tagQueryBody(query), cursor })
}

/** How many pictures match `query` in all. */
export async function countImagesByTags(query: TagSearchQuery): Promise<number> {
  const res = await apiClient.post<{ total: number }>('/db/match_images_by_tags', { ...tagQueryBody(query), count_only: true })
  return res.total
}

/** Which part of a picture's text a substring search looks at. */
export type SearchIn = 'everything' | 'prompt' | 'negative_prompt'

export interface SubstrSearchParams {
  /** The search text. */
  text: string
  /** True when `text` is a regular expression. */
  regex: boolean
  /** The scope as typed. */
  scope: string
  /** Letter case must match ("Aa"). */
  caseSensitive?: boolean
  searchIn?: SearchIn
}

const substrBody = (params: SubstrSearchParams) => ({
  regexp: params.regex ? params.text : '',
  surstr: params.regex ? '' : params.text,
  folder_paths: splitFolderList(params.scope),
  case_sensitive: params.caseSensitive ?? false,
  search_in: params.searchIn ?? 'everything',
})

/** One page of the pictures whose information or file name holds (or matches) the text. */
export function searchBySubstr(params: SubstrSearchParams, cursor: string): Promise<FilePage> {
  return apiClient.post<FilePage>('/db/search_by_substr', { ...substrBody(params), cursor })
}

/** How many pictures the substring search finds in all. */
export async function countSubstrMatches(params: SubstrSearchParams): Promise<number> {
  const res = await apiClient.post<{ total: number }>('/db/search_by_substr', { ...substrBody(params), count_only: true })
  return res.total
}

/** Pictures of the same size and content: one group per set of copies, biggest files first. */
export interface DuplicateGroups {
  groups: { bytes: number; files: FileEntry[] }[]
  /** More groups exist than the answer holds. */
  truncated: boolean
}

export const getDuplicates = () => apiClient.get<DuplicateGroups>('/db/duplicates')

/**
 * The most used tags whose name holds `query`, for pickers where the index status lists only
 * the most used tags of each type.
 */
export const searchTags = (query: string, limit = 50) =>
  apiClient.post<{ tags: Tag[]; total: number }>('/db/search_tags', { query, limit })

/** The tag of that name: a new custom tag, or the existing tag of that name whatever its type. */
export const addCustomTag = (tagName: string) => apiClient.post<Tag>('/db/add_custom_tag', { tag_name: tagName })

export const removeCustomTag = (tagId: number) => apiClient.post<void>('/db/remove_custom_tag', { tag_id: tagId })
