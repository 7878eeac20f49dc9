// PaneState: the state one list view shares between its hooks (location, walker, sorted list,
// selection, preview). Created by the first hook of a view that asks, dropped with the view.
// Used by stackView, the search result views and the batch download pane.
import {
  computed,
  getCurrentInstance,
  onBeforeUnmount,
  ref,
  shallowRef,
  watch,
  type ComponentInternalInstance,
  type Ref,
} from 'vue'
import type { FileEntry } from '@/core/types'
import { useGlobalStore } from '@/store/useGlobalStore'
import { isMediaFile } from '@/store/fileTypes'
import { joinPath } from '@/store/paths'
import { sortFiles, type SortMethod } from '@/store/sortFiles'
import { FolderWalker } from './folderWalker'
import type { StackEntry } from './locationNavigation'
import { getTargetFolderFiles } from './api'
import type { VirtualGridApi } from './virtualGrid'

/** Inputs of a list view: its place in the workspace and, for a folder pane, where to open. */
export interface PaneProps {
  tabIdx: number
  paneIdx: number
  path?: string
  walkModePath?: string
  stackKey?: string
}

type ViewEvent = 'selectAll' | 'refresh' | 'loadNextDir'
type ViewHandler = (...args: unknown[]) => unknown

/** Stacks saved by a pane that opens another, keyed by location; kept for the page's life. */
export const savedStacks = new Map<string, StackEntry[]>()

function createPaneState(images?: Ref<FileEntry[]>) {
  const store = useGlobalStore()
  const props = ref<PaneProps>({ tabIdx: -1, paneIdx: -1 })
  const stack = shallowRef<StackEntry[]>([])
  const currPage = computed<StackEntry | undefined>(() => stack.value[stack.value.length - 1])
  const basePath = computed(() => {
    const currs = stack.value.map((s) => s.curr)
    return store.conf?.is_win ? currs.slice(1) : currs
  })
  const currLocation = computed(() => (basePath.value.length ? joinPath(...basePath.value) : ''))
  const sortMethod = ref<SortMethod>(store.defaultSortingMethod)
  const cellWidth = ref<number>(store.defaultGridCellWidth)

  const walker = shallowRef<FolderWalker>()
  /** Bumped by the walker after each listing, so the list recomputes. */
  const walkerVersion = ref(0)
  watch(
    () => [props.value.walkModePath, sortMethod.value] as const,
    ([root, method]) => {
      const next = root ? new FolderWalker(root, getTargetFolderFiles, method, () => walkerVersion.value++) : undefined
      walker.value = next
      // Once the new root is listed, the list fills itself as far as the view needs.
      next?.ready.then(
        () => walker.value === next && eventEmitter.emit('loadNextDir'),
        () => {},
      )
    },
  )

  const deletedFiles = shallowRef(new Set<string>())
  const hideFiles = (paths: string[]) => {
    const next = new Set(deletedFiles.value)
    for (const p of paths) next.add(p)
    deletedFiles.value = next
  }
  const clearDeleted = () => {
    if (deletedFiles.value.size) deletedFiles.value = new Set()
  }
  watch(currPage, clearDeleted)

  const sortedFiles = computed<FileEntry[]>(() => {
    if (images) return images.value
    const hidden = deletedFiles.value
    if (walker.value) {
      void walkerVersion.value
      return walker.value.images.filter((f) => !hidden.has(f.fullpath))
    }
    const page = currPage.value
    if (!page) return []
    const shown = store.onlyFoldersAndImages
      ? page.files.filter((f) => f.type === 'dir' || isMediaFile(f.name))
      : page.files
    // A listing still arriving shows in arrival order: the server sends it in the pane's sort,
    // so nothing on screen moves as it fills; a sort chosen meanwhile applies once it is whole.
    // A whole listing the server sorted as the pane still shows is not sorted again.
    const inPaneOrder = page.partial || page.sortedAs === sortMethod.value
    const ordered = inPaneOrder ? shown : sortFiles(shown, sortMethod.value)
    return hidden.size ? ordered.filter((f) => !hidden.has(f.fullpath)) : ordered
  })

  // When a listing becomes whole and its sort moves entries, the selection stays with its files.
  const multiSelectedIdxs = ref<number[]>([])
  let completedListing = false
  watch(
    currPage,
    (page, before) => {
      completedListing = !!before?.partial && !page?.partial && page?.curr === before.curr
    },
    { flush: 'sync' },
  )
  watch(sortedFiles, (files, old) => {
    const selected = multiSelectedIdxs.value
    if (!completedListing || !selected.length || !old) return
    if (selected.every((i) => files[i] === old[i])) return
    const at = new Map(files.map((f, i) => [f.fullpath, i]))
    multiSelectedIdxs.value = selected.map((i) => at.get(old[i]?.fullpath ?? '') ?? -1).filter((i) => i >= 0)
  })

  const canLoadNext = computed(() => {
    void walkerVersion.value
    return !!walker.value && !walker.value.isCompleted
  })

  const handlers = new Map<ViewEvent, ViewHandler[]>()
  const eventEmitter = {
    emit(name: ViewEvent, ...args: unknown[]) {
      for (const h of [...(handlers.get(name) ?? [])]) h(...args)
    },
    on(name: ViewEvent, h: ViewHandler) {
      handlers.set(name, [...(handlers.get(name) ?? []), h])
    },
    off(name: ViewEvent, h: ViewHandler) {
      handlers.set(name, (handlers.get(name) ?? []).filter((x) => x !== h))
    },
  }
  /** Subscribes to a view event until the calling view unmounts. */
  const useEventListen = (name: ViewEvent, h: ViewHandler) => {
    eventEmitter.on(name, h)
    if (getCurrentInstance()) onBeforeUnmount(() => eventEmitter.off(name, h))
  }

  return {
    props,
    stack,
    currPage,
    currLocation,
    sortMethod,
    cellWidth,
    walker,
    hideFiles,
    clearDeleted,
    sortedFiles,
    multiSelectedIdxs,
    previewIdx: ref(-1),
    previewing: ref(false),
    /** Index the list scrolls to when the preview closes; -1 for none. */
    pendingScrollIdx: ref(-1),
    canLoadNext,
    spinning: ref(false),
    scroller: shallowRef<VirtualGridApi>(),
    stackViewEl: ref<HTMLElement>(),
    getPane: () => store.tabList[props.value.tabIdx]?.panes[props.value.paneIdx],
    eventEmitter,
    useEventListen,
  }
}

export type PaneState = ReturnType<typeof createPaneState>

const states = new WeakMap<ComponentInternalInstance, PaneState>()

/**
 * The PaneState of the calling view, created on the first call.
 * @param options `images`: a ready list to show instead of a folder (search results, basket)
 */
export function useHookShareState(options: { images?: Ref<FileEntry[]> } = {}): PaneState {
  const instance = getCurrentInstance()
  if (!instance) return createPaneState(options.images)
  let state = states.get(instance)
  if (!state) {
    state = createPaneState(options.images)
    states.set(instance, state)
  }
  return state
}
