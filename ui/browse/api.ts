// The endpoints of file browsing: folder listings and the file operations. Every call goes
// through apiClient, which reports failures; callers only see the rejection.
import { apiClient, listingBaseUrl } from '@/core/apiClient'
import { ApiError, reportCallFailure } from '@/core/errorHandling'
import type { FileEntry } from '@/core/types'
import { t } from '@/i18n'
import { nameCollationLocale, type SortMethod } from '@/store/sortFiles'
import { ListingParser } from './listingParser'

export interface ListingOptions {
  /** The order to send the entries in: the pane's sort, so its first screen comes first. */
  sort?: SortMethod
  /**
   * Called with the entries received so far while the listing arrives (a new array each time,
   * growing); the returned promise still settles only with the whole listing.
   */
  onPart?: (files: FileEntry[]) => void
  signal?: AbortSignal
}

/** Parts are handed on when the list has grown by this share, so a long listing costs a few updates. */
const kPartGrowth = 0.5
/** ... and by at least this many entries. */
const kMinPartEntries = 2000
/**
 * Longest stretch of parsing, in ms, before the reader lets the page draw and answer input: a
 * fast server leaves the whole body buffered, and reading it through would hold the main
 * thread for the quarter second that 100,000 entries take to parse.
 */
const kParseSliceMs = 8

/**
 * Largest slice of the body parsed in one go, in bytes. WebKit hands the reader whatever has
 * piled up since the last read, megabytes at once while the page was busy; parsed whole, such a
 * piece holds the main thread for a hundred milliseconds or more, and the first screen's
 * thumbnails wait behind it.
 */
const kParseSliceBytes = 128 * 1024

/** Resolves in a new task after about `ms`, the browser having had its turn to render and handle input. */
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

export async function getTargetFolderFiles(folderPath: string, options: ListingOptions = {}): Promise<FileEntry[]> {
  const params = {
    folder_path: folderPath,
    sort: options.sort,
    locale: options.sort ? nameCollationLocale : undefined,
  }
  if (!options.onPart) {
    const res = await apiClient.get<{ files: FileEntry[] }>('/files', {
      params,
      signal: options.signal,
      baseUrl: listingBaseUrl.value,
    })
    return res.files
  }
  const body = await apiClient.get<ReadableStream<Uint8Array> | null>('/files', {
    params,
    signal: options.signal,
    responseType: 'stream',
    baseUrl: listingBaseUrl.value,
  })
  return readListing(body, options.onPart, options.signal)
}

async function readListing(
  body: ReadableStream<Uint8Array> | null,
  onPart: (files: FileEntry[]) => void,
  signal?: AbortSignal,
): Promise<FileEntry[]> {
  const parser = new ListingParser()
  const files: FileEntry[] = []
  let handedOn = 0
  try {
    if (!body) throw new Error('no body')
    const reader = body.getReader()
    let sliceStart = performance.now()
    for (;;) {
      const { done, value } = await reader.read()
      if (done) break
      for (let from = 0; from < value.length; from += kParseSliceBytes) {
        const more = parser.push(value.subarray(from, from + kParseSliceBytes))
        for (const f of more) files.push(f)
        const firstPart = handedOn === 0 && files.length > 0
        if (firstPart || files.length >= Math.max(handedOn * (1 + kPartGrowth), handedOn + kMinPartEntries)) {
          handedOn = files.length
          onPart(files.slice())
        }
        const busy = performance.now() - sliceStart
        if (firstPart || busy > kParseSliceMs) {
          // As long again idle as parsing took: the first screen's thumbnails, drawing and input
          // get half the main thread while the rest of the listing comes in.
          await pause(firstPart ? 0 : busy)
          sliceStart = performance.now()
        }
      }
    }
    for (const f of parser.end()) files.push(f)
  } catch {
    if (signal?.aborted) throw new ApiError('', { silent: true })
    // Broken off half-way: the part must not pass for the folder.
    throw await reportCallFailure({ body: { detail: t('listingBrokeOff') } })
  }
  return files
}

export const moveFiles = (paths: string[], dest: string, createDestFolder?: boolean) =>
  apiClient.post<void>('/move_files', {
    file_paths: paths,
    dest,
    ...(createDestFolder ? { create_dest_folder: true } : {}),
  })

export const mkdirs = (destFolder: string) => apiClient.post<void>('/mkdirs', { dest_folder: destFolder })

/** The ZIP archive of the files, in the given order, as raw bytes. */
export const zipFiles = (paths: string[]) => apiClient.post<Blob>('/zip', { paths }, { responseType: 'blob' })

export const getImageTags = (paths: string[]) =>
  apiClient.post<Record<string, { id: number; name: string; type: string }[]>>('/db/get_image_tags', { paths })

export const toggleCustomTagToImg = (tagId: number, imgPath: string) =>
  apiClient.post<{ is_remove: boolean }>('/db/toggle_custom_tag_to_img', { tag_id: tagId, img_path: imgPath })

export const batchUpdateImageTag = (tagId: number, imgPaths: string[], action: 'add' | 'remove') =>
  apiClient.post<void>('/db/batch_update_image_tag', { tag_id: tagId, img_paths: imgPaths, action })

export const addExtraPath = (path: string, type: string) => apiClient.post<void>('/db/extra_paths', { path, type })
export const removeExtraPath = (path: string, type: string) =>
  apiClient.delete<void>('/db/extra_paths', { path, type })
