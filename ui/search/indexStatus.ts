// What the index status of a search view decides, as plain functions: whether the view offers
// an update, what its main button reads, and how a running update's progress is written.
// Used by useIndexStatus and IndexButton.
import type { IndexInfo, UpdateProgress } from './db'

/** True when the view should offer to generate or update the index instead of searching. */
export function needsIndexUpdate(info: IndexInfo | undefined): boolean {
  if (!info) return false
  return info.expired || !info.img_count
}

/** The catalog key of the view's main button. */
export function indexButtonKey(info: IndexInfo | undefined): 'generateIndexHint' | 'UpdateIndex' | 'search' {
  if (!needsIndexUpdate(info)) return 'search'
  return info!.img_count === 0 ? 'generateIndexHint' : 'UpdateIndex'
}

/**
 * How far a running update is: "read / found" pictures once the folders have been walked,
 * the empty text before that and when nothing runs.
 */
export function progressText(p: UpdateProgress | undefined): string {
  if (!p?.running || p.total <= 0) return ''
  const done = Math.min(p.done, p.total)
  return `${done} / ${p.total}`
}

/** The part of a running update that is done, 0 to 1; undefined while it cannot be told. */
export function progressFraction(p: UpdateProgress | undefined): number | undefined {
  if (!p?.running || p.total <= 0) return undefined
  return Math.min(1, p.done / p.total)
}
