// The header line of a result view in words: what was searched for, and how many pictures were
// found. Plain functions over the query; used by SearchResultHeader's callers.
import type { Tag } from '@/core/types'
import { t } from '@/i18n'
import type { TagSearchQuery } from '@/workspace/types'
import type { SubstrSearchParams } from './db'
import { splitFolderList } from './folderList'
import { tagLabel } from './tagRules'

function foldersPart(scope: string | undefined): string[] {
  const folders = splitFolderList(scope)
  return folders.length ? [`${t('resultInFolders')} ${folders.join(', ')}`] : []
}

/** "Exact Match: fox, sky · Match Any: a, b · Exclude: blurry · in /pics"; a tag not known by its id. */
export function describeTagQuery(q: TagSearchQuery, tagOf: (id: number) => Tag | undefined): string {
  const names = (ids: number[]) => ids.map((id) => {
    const tag = tagOf(id)
    return tag ? tagLabel(tag) : `#${id}`
  })
  const parts: string[] = []
  if (q.and_tags.length) parts.push(`${t('exactMatch')}: ${names(q.and_tags).join(', ')}`)
  if (q.or_tags.length) parts.push(`${t('anyMatch')}: ${names(q.or_tags).join(', ')}`)
  if (q.not_tags.length) parts.push(`${t('exclude')}: ${names(q.not_tags).join(', ')}`)
  if (!parts.length) parts.push(t('resultAllPictures'))
  return [...parts, ...foldersPart(q.folder_paths_str)].join(' · ')
}

/** '"red fox" · prompt only · case-sensitive · in /pics', a regular expression as /text/. */
export function describeSubstrSearch(p: SubstrSearchParams): string {
  const text = p.text.trim()
  const parts = [p.regex ? `/${p.text}/` : text ? `"${text}"` : t('resultAllPictures')]
  if (p.searchIn === 'prompt') parts.push(t('searchInPromptOnly'))
  if (p.searchIn === 'negative_prompt') parts.push(t('searchInNegativeOnly'))
  if (p.caseSensitive) parts.push(t('caseSensitiveOn'))
  return [...parts, ...foldersPart(p.scope)].join(' · ')
}
