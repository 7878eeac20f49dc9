// Dragging file items out of a list and dropping them on a folder pane: the payload on drag
// start (the page's own, and file URIs for other programs), and the copy / move dialog on a
// drop from the page or, through the desktop host, from another program (into the folder cell
// it lands on, else the pane's folder). Used by stackView and the search result views.
import type { FileEntry } from '@/core/types'
import { fileDragging, fileUriList } from './fileDragging'
import { buildTransferData, draggedEntries, kTransferId, parseTransferData, type FileTransferData } from './fileTransfer'
import { openDropDialog } from './fileOperations'
import type { PaneState } from './useHookShareState'

/** `loc` of files dropped from another program: no pane shows it. */
const kExternalLoc = 'external'

export function useFileDragAndDrop(state: PaneState) {
  function onFileDragStart(e: DragEvent, idx: number) {
    const entries: FileEntry[] = draggedEntries(state.sortedFiles.value, state.multiSelectedIdxs.value, idx)
    if (!entries.length || !e.dataTransfer) return
    fileDragging.value = true
    e.dataTransfer.setData('text/plain', JSON.stringify(buildTransferData(entries, state.currLocation.value)))
    const uris = fileUriList(entries)
    if (uris) e.dataTransfer.setData('text/uri-list', uris)
  }

  function onFileDragEnd() {
    fileDragging.value = false
  }

  /** The folder cell under a drop, if the drop landed on one. */
  function folderUnder(e: Event): FileEntry | undefined {
    const cell = (e.target as HTMLElement | null)?.closest?.<HTMLElement>('.file-item[data-idx]')
    const entry = cell ? state.sortedFiles.value[Number(cell.dataset.idx)] : undefined
    return entry?.type === 'dir' ? entry : undefined
  }

  function onDrop(e: DragEvent) {
    const data = parseTransferData(e.dataTransfer?.getData('text/plain'))
    if (!data) return
    const folder = folderUnder(e)
    if (!folder && state.props.value.walkModePath) return
    const dest = folder?.fullpath ?? state.currLocation.value
    // A folder dropped onto itself, or files onto the folder they are in, go nowhere.
    if (data.loc === dest || data.path.includes(dest)) return
    e.stopPropagation()
    openDropDialog(data, dest, () => state.eventEmitter.emit('refresh'))
  }

  /** Files dropped from another program (the host's drop event): the same dialog. */
  function onHostDrop(e: Event) {
    const paths = (e as CustomEvent<string[]>).detail
    if (!Array.isArray(paths) || !paths.length) return
    const folder = folderUnder(e)
    if (!folder && state.props.value.walkModePath) return
    const dest = folder?.fullpath ?? state.currLocation.value
    if (!dest || paths.includes(dest)) return
    e.stopPropagation()
    const data: FileTransferData = { includeDir: false, loc: kExternalLoc, path: [...paths], nodes: [], __id: kTransferId }
    openDropDialog(data, dest, () => state.eventEmitter.emit('refresh'))
  }

  return { onFileDragStart, onFileDragEnd, onDrop, onHostDrop }
}
