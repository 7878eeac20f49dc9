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

/** Names compare naturally: letter case aside, and runs of digits by their value (img2 < img10). */
const kNameCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })

/** The language whose rules order names here ("en-US"); the server collates a listing by it too. */
export const nameCollationLocale = kNameCollator.resolvedOptions().locale

type SortKey = 'date' | 'created-time' | 'name' | 'size'

/** The number each entry sorts by (NaN for an unreadable time); none for name order. */
function numericKeys(files: readonly FileEntry[], key: SortKey): Float64Array | undefined {
  if (key === 'name') return undefined
  const out = new Float64Array(files.length)
  for (let i = 0; i < files.length; i++) {
    const f = files[i]
    out[i] = key === 'size' ? f.bytes : parseTime(key === 'date' ? f.date : f.created_time)
  }
  return out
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
  const key = method.slice(0, method.lastIndexOf('-')) as SortKey
  // Times are read once per entry, not once per comparison: 100,000 entries are about 1.7
  // million comparisons.
  const keys = numericKeys(files, key)
  const order = Array.from(files.keys())
  order.sort((a, b) => {
    const fa = files[a]
    const fb = files[b]
    const group = (fa.type === 'dir' ? 0 : 1) - (fb.type === 'dir' ? 0 : 1)
    if (group !== 0) return group
    if (!keys) {
      const c = kNameCollator.compare(fa.name, fb.name)
      return desc ? -c : c
    }
    const d = keys[a] - keys[b]
    if (d !== 0 && !Number.isNaN(d)) return desc ? -d : d
    return kNameCollator.compare(fa.name, fb.name)
  })
  return order.map((i) => files[i])
}
