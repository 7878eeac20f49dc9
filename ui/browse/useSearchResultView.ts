// A complete list view over loaded results (tag search, substring search): the loader's files
// minus removed ones, with the grid, cells, menus, drags and preview of a folder pane. Used by
// the search views.
import { computed, shallowRef, type Ref } from 'vue'
import type { DropdownOption } from 'naive-ui'
import type { FileEntry } from '@/core/types'
import { listenBusEvent } from '@/store/eventBus'
import { sortFiles, type SortMethod } from '@/store/sortFiles'
import { createTaskQueue } from '@/store/utils'
import type { createFilesLoader } from './cursorListLoader'
import { useHookShareState } from './useHookShareState'
import { useFileListDisplay } from './useFileListDisplay'
import { useFileItemCommands } from './useFileItemCommands'
import { useFileDragAndDrop } from './useFileDragAndDrop'
import { usePreviewNavigation } from './usePreviewNavigation'
import { useLongPressMenu } from './useLongPressMenu'
import type { RemoveFilesEvent } from './fileOperations'

/** The order the server pages results in: newest first. */
export const kServerOrder: SortMethod = 'date-desc'

/** `sort`: the order the view shows its loaded results in (the server's when unset). */
export function useSearchResultView(iter: ReturnType<typeof createFilesLoader>, options: { sort?: Ref<SortMethod> } = {}) {
  const hidden = shallowRef(new Set<string>())
  const images = computed(() => {
    const kept = (iter.res.value ?? []).filter((f) => !hidden.value.has(f.fullpath))
    const sort = options.sort?.value
    return sort && sort !== kServerOrder ? sortFiles(kept, sort) : kept
  })
  const state = useHookShareState({ images })
  const queue = createTaskQueue()
  const list = useFileListDisplay(state, { fetchNext: () => iter.next() })
  const commands = useFileItemCommands(state, { openNext: async () => {}, folderPane: false })
  const dnd = useFileDragAndDrop(state)
  const preview = usePreviewNavigation(state)
  const { showMenuIdx } = useLongPressMenu(state.stackViewEl)

  listenBusEvent('removeFiles', ({ paths }: RemoveFilesEvent) => {
    hidden.value = new Set([...hidden.value, ...paths])
    // Indices into the list shift with the removal; a kept selection would name other files.
    state.multiSelectedIdxs.value = []
  })

  /** The menu action for cells: actions that need a current folder see the results as one. */
  function onContextMenuClickU(choice: DropdownOption, file: FileEntry, idx: number) {
    state.stack.value = [{ curr: '', files: images.value }]
    return commands.onContextMenuClick(choice, file, idx)
  }

  return {
    images,
    queue,
    iter,
    stackViewEl: state.stackViewEl,
    scroller: state.scroller,
    multiSelectedIdxs: state.multiSelectedIdxs,
    itemSize: list.itemSize,
    gridItems: list.gridItems,
    cellWidth: list.cellWidth,
    onScroll: list.onScroll,
    showMenuIdx,
    onFileItemClick: commands.onFileItemClick,
    onContextMenuClickU,
    showGenInfo: commands.showGenInfo,
    imageGenInfo: commands.imageGenInfo,
    q: commands.q,
    onFileDragStart: dnd.onFileDragStart,
    onFileDragEnd: dnd.onFileDragEnd,
    previewIdx: preview.previewIdx,
    previewing: preview.previewing,
    onPreviewVisibleChange: preview.onPreviewVisibleChange,
    previewImgMove: preview.previewImgMove,
    canPreview: preview.canPreview,
  }
}
