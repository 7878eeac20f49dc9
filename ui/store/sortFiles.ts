// File-list ordering shared by the folder pane, walk mode and search results, and the labels
// of the sort-method pickers.
import type { FileEntry } from '@/core/types'
import { t } from '@/i18n'

export const sortMethods = [
  'date-asc',
  'date-desc',
  'name-asc',
  'name-desc',
  'size-asc',
  'size-desc',
  'created-time-asc',
  'created-time-desc',
] as const

export type SortMethod = (typeof sortMethods)[number]

const kLabelKeys: Record<SortMethod, string> = {
  'date-asc': 'sortByDateAscending',
  'date-desc': 'sortByDateDescending',
  'name-asc': 'sortByNameAscending',
  'name-desc': 'sortByNameDescending',
  'size-asc': 'sortBySizeAscending',
  'size-desc': 'sortBySizeDescending',
  'created-time-asc': 'sortByCreatedDateAscending',
  'created-time-desc': 'sortByCreatedDateDescending',
}

/** The label of a sort method in the current language. */
export function sortMethodLabels(method: SortMethod): string {
  return t(kLabelKeys[method])
}

export function isSortMethod(value: unknown): value is SortMethod {
  return typeof value === 'string' && (sortMethods as readonly string[]).includes(value)
}

/** Milliseconds of a date-time text such as "2023-05-01 10:00:00" (local time); NaN if unreadable. */
function parseTime(text: string | undefined): number {
  if (!text) return NaN
  const direct = Date.parse(text)
  if (!Number.isNaN(direct)) return direct
  return Date.parse(text.replace(' ', 'T'))
}

type Compare = (a: FileEntry, b: FileEntry) => number

function byTime(field: 'date' | 'created_time'): Compare {
  return (a, b) => {
    const d = parseTime(a[field]) - parseTime(b[field])
    return Number.isNaN(d) ? 0 : d
  }
}

/** Names compare naturally: letter case aside, and runs of digits by their value (img2 < img10). */
const kNameCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })
const byName: Compare = (a, b) => kNameCollator.compare(a.name, b.name)

const kAscending: Record<'date' | 'created-time' | 'name' | 'size', Compare> = {
  date: byTime('date'),
  'created-time': byTime('created_time'),
  name: byName,
  size: (a, b) => a.bytes - b.bytes,
}

/**
 * A new list of the same entries: folders first, then by `method`. Entries equal under it (times
 * are whole seconds) follow in name order, whatever order the folder listing had; entries equal
 * in name too keep their order.
 * Throws "Invalid sort method: <method>" for anything but a `SortMethod`.
 */
export function sortFiles<T extends FileEntry>(files: readonly T[], method: SortMethod): T[] {
  if (!isSortMethod(method)) throw new Error(`Invalid sort method: ${String(method)}`)
  const desc = method.endsWith('-desc')
  const ascending = kAscending[method.slice(0, method.lastIndexOf('-')) as keyof typeof kAscending]
  const dirRank = (f: FileEntry) => (f.type === 'dir' ? 0 : 1)
  return [...files].sort((a, b) => {
    const group = dirRank(a) - dirRank(b)
    if (group !== 0) return group
    const c = ascending(a, b)
    if (c !== 0) return desc ? -c : c
    return ascending === byName ? 0 : byName(a, b)
  })
}
