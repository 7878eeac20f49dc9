// Dragging file items out of a list and dropping them on a folder pane: the payload on drag
// start, and the copy / move dialog on drop (into the folder cell it lands on, else the pane's
// folder). Used by stackView and the search result views.
import type { FileEntry } from '@/core/types'
import { fileDragging } from './fileDragging'
import { buildTransferData, draggedEntries, parseTransferData } from './fileTransfer'
import { openDropDialog } from './fileOperations'
import type { PaneState } from './useHookShareState'

export function useFileDragAndDrop(state: PaneState) {
  function onFileDragStart(e: DragEvent, idx: number) {
    const entries: FileEntry[] = draggedEntries(state.sortedFiles.value, state.multiSelectedIdxs.value, idx)
    if (!entries.length || !e.dataTransfer) return
    fileDragging.value = true
    e.dataTransfer.setData('text/plain', JSON.stringify(buildTransferData(entries, state.currLocation.value)))
  }

  function onFileDragEnd() {
    fileDragging.value = false
  }

  /** The folder cell under a drop, if the drop landed on one. */
  function folderUnder(e: DragEvent): FileEntry | undefined {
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

  return { onFileDragStart, onFileDragEnd, onDrop }
}
