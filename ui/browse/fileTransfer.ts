// The drag payload of file items (FileTransferData) and the paths a removal hides. Read by the
// folder pane's drop handler, the batch download pane and the image comparison.
import type { FileEntry } from '@/core/types'
import { isImageFile } from '@/store/fileTypes'

export const kTransferId = 'FileTransferData'
/** `loc` of a drag from a list without a folder (search results). */
export const kSearchResultLoc = 'search-result'

export interface FileTransferData {
  includeDir: boolean
  loc: string
  path: string[]
  nodes: FileEntry[]
  __id: typeof kTransferId
}

/** The entries a drag from `idx` carries: that entry first, then the selection when it is part of it. */
export function draggedEntries(files: FileEntry[], selected: number[], idx: number): FileEntry[] {
  const first = files[idx]
  if (!first) return []
  const all = selected.includes(idx) ? [first, ...selected.map((i) => files[i]).filter(Boolean)] : [first]
  const seen = new Set<string>()
  return all.filter((f) => !seen.has(f.fullpath) && !!seen.add(f.fullpath))
}

export function buildTransferData(entries: FileEntry[], currLocation: string): FileTransferData {
  return {
    includeDir: entries.some((f) => f.type === 'dir'),
    loc: currLocation || kSearchResultLoc,
    path: entries.map((f) => f.fullpath),
    nodes: entries.map((f) => ({ ...f })),
    __id: kTransferId,
  }
}

/** The payload in a drop's "text/plain" data, or null for anything else. */
export function parseTransferData(text: string | null | undefined): FileTransferData | null {
  if (!text) return null
  try {
    const data = JSON.parse(text)
    return data && typeof data === 'object' && data.__id === kTransferId ? (data as FileTransferData) : null
  } catch {
    return null
  }
}

/** The caption file beside a picture: the extension (final dot, then word characters) made ".txt". */
export function companionTxtPath(path: string): string {
  return path.replace(/\.\w+$/, '.txt')
}

/** The removed paths plus, for every picture among them, its caption file. */
export function pathsHiddenByRemoval(paths: string[]): string[] {
  return paths.flatMap((p) => (isImageFile(p) ? [p, companionTxtPath(p)] : [p]))
}

/** The base name of a path: after the last "/" or "\". */
export function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path
}

/** The folder holding a path: before the last "/" or "\" ("/" for an entry of the root). */
export function parentFolder(path: string): string {
  const cut = path.replace(/[\\/][^\\/]*$/, '')
  return cut === '' ? '/' : cut
}
