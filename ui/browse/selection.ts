// Selection rules of a file list: Shift ranges, Ctrl/Cmd toggles, and which entries an action
// on one entry applies to. Used by useFileItemCommands and useFileDragAndDrop.
import type { FileEntry } from '@/core/types'

export interface ClickModifiers {
  shiftKey: boolean
  ctrlKey: boolean
  metaKey: boolean
}

/**
 * The selection after a click on `idx`, or null when the click carries no selection modifier
 * (it then goes on to open the entry). Shift on a selected index removes it; Shift elsewhere
 * adds it and fills the range between the smallest and largest selected index.
 */
export function selectionAfterClick(selected: number[], idx: number, mods: ClickModifiers): number[] | null {
  if (mods.shiftKey) {
    if (selected.includes(idx)) return selected.filter((i) => i !== idx)
    const sorted = [...selected, idx].sort((a, b) => a - b)
    const lo = sorted[0]
    const hi = sorted[sorted.length - 1]
    return Array.from({ length: hi - lo + 1 }, (_, k) => lo + k)
  }
  if (mods.ctrlKey || mods.metaKey) {
    return selected.includes(idx) ? selected.filter((i) => i !== idx) : [...selected, idx]
  }
  return null
}

/** Every selected entry in selection order when `idx` is selected, else the entry at `idx` alone. */
export function actionTargets(files: FileEntry[], selected: number[], idx: number): FileEntry[] {
  if (!selected.includes(idx)) return files[idx] ? [files[idx]] : []
  return selected.map((i) => files[i]).filter((f): f is FileEntry => !!f)
}
