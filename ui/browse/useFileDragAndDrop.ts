// Dragging file items out of a list and dropping them on a folder pane: the payload on drag
// start, and the copy / move dialog on drop. Used by stackView and the search result views.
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

  function onDrop(e: DragEvent) {
    if (state.props.value.walkModePath) return
    const data = parseTransferData(e.dataTransfer?.getData('text/plain'))
    if (!data) return
    const dest = state.currLocation.value
    if (data.loc === dest) return
    e.stopPropagation()
    openDropDialog(data, dest, () => state.eventEmitter.emit('refresh'))
  }

  return { onFileDragStart, onFileDragEnd, onDrop }
}
