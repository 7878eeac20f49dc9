// A folder pane's navigation: the location stack and the moves over it (typed path, breadcrumb,
// folder click, quick move), refresh and automatic refresh, the location-bar actions, and opening
// a folder in a new pane (also for the file menu). The pane title and recent places follow it in
// usePaneTitle, the typed path in useLocationEditor. Used by stackView.
import { computed, onMounted, ref, watch } from 'vue'
import type { FileEntry } from '@/core/types'
import { ApiError, openFolder } from '@/core/apiClient'
import { useFeedback } from '@/core/feedback'
import { t } from '@/i18n'
import { useGlobalStore } from '@/store/useGlobalStore'
import { eventBus, listenBusEvent } from '@/store/eventBus'
import { copyToClipboard, singleFlight, uniqueId } from '@/store/utils'
import { normalizePath } from '@/store/paths'
import { openToTheSide } from '@/workspace/tabOps'
import type { LocalPane, Pane } from '@/workspace/types'
import { addExtraPath, getTargetFolderFiles, removeExtraPath } from './api'
import { navigateTo, type StackEntry } from './locationNavigation'
import { savedStacks, type PaneState } from './useHookShareState'
import { openCreateFolderDialog } from './fileOperations'
import { usePaneTitle } from './usePaneTitle'

/** Resolves once the global configuration has been loaded. */
function whenConfLoaded(store: ReturnType<typeof useGlobalStore>): Promise<void> {
  if (store.conf) return Promise.resolve()
  return new Promise((resolve) => {
    const stop = watch(
      () => store.conf,
      (conf) => {
        if (conf) {
          stop()
          resolve()
        }
      },
    )
  })
}

/** Appends `pane` to the view's own column and makes it the active pane there. */
function appendToOwnColumn(state: PaneState, pane: Pane) {
  const tab = useGlobalStore().tabList[state.props.value.tabIdx]
  if (!tab) return
  tab.panes.push(pane)
  tab.key = pane.key
}

/**
 * Opens the folder `path` in a new folder pane that starts from the view's stack: in the view's
 * column ("tab", or "walk" for walk mode there) or in the column to its right ("right").
 */
export function openFolderPane(state: PaneState, path: string, where: 'tab' | 'right' | 'walk') {
  const loc = state.currLocation.value
  savedStacks.set(loc, state.stack.value.slice())
  const pane: LocalPane = { type: 'local', key: uniqueId(), path, name: t('local'), stackKey: loc }
  if (where === 'walk') pane.walkModePath = path
  if (where === 'right') openToTheSide(useGlobalStore().tabList, state.props.value.tabIdx, pane, uniqueId)
  else appendToOwnColumn(state, pane)
}

export function useFolderLocation(state: PaneState) {
  const store = useGlobalStore()
  const feedback = useFeedback()
  const { stack, currPage, currLocation, props, scroller, eventEmitter } = state
  const isWalkMode = computed(() => !!props.value.walkModePath)
  /** Listings in flight; the progress bar shows while it is above 0. */
  const pendingListings = ref(0)

  async function withProgress<T>(work: () => Promise<T>): Promise<T> {
    pendingListings.value++
    try {
      return await work()
    } finally {
      pendingListings.value--
    }
  }

  /**
   * Lists the folder `entry` onto the stack. The level shows from the listing's first part on
   * and fills as the rest arrives (the parts come in the pane's sort order, so what is on
   * screen stays put); the promise settles with the whole listing. A listing that breaks off
   * takes its level off the stack again, so a part never stands for the folder; leaving the
   * level before it is complete stops the listing.
   */
  async function openNext(entry: FileEntry): Promise<void> {
    if (entry.type !== 'dir') return
    const controller = new AbortController()
    let level: StackEntry | undefined
    const place = (next: StackEntry) => {
      const at = level ? stack.value.indexOf(level) : -1
      if (level && at < 0) {
        controller.abort()
        return
      }
      const s = stack.value.slice()
      if (at < 0) s.push(next)
      else s[at] = next
      level = next
      stack.value = s
    }
    const sort = state.sortMethod.value
    try {
      const files = await withProgress(() =>
        getTargetFolderFiles(entry.fullpath, {
          sort,
          signal: controller.signal,
          onPart: (part) => place({ curr: entry.name, files: part, partial: true }),
        }),
      )
      place({ curr: entry.name, files, sortedAs: sort })
    } catch (e) {
      const at = level ? stack.value.indexOf(level) : -1
      if (at >= 0) stack.value = stack.value.slice(0, at)
      throw e
    }
  }

  function back(idx: number) {
    stack.value = stack.value.slice(0, idx + 1)
  }

  function replaceCurrentFiles(files: FileEntry[]) {
    const s = stack.value.slice()
    s[s.length - 1] = { ...s[s.length - 1], files, sortedAs: undefined }
    stack.value = s
  }

  const listCurrent = () =>
    withProgress(() =>
      getTargetFolderFiles(stack.value.length <= 1 ? '/' : currLocation.value, { sort: state.sortMethod.value }),
    )

  const refresh = singleFlight(async () => {
    if (state.walker.value) {
      await state.walker.value.reset()
      eventEmitter.emit('loadNextDir')
    } else {
      if (!currPage.value) return
      replaceCurrentFiles(await listCurrent())
    }
    state.clearDeleted()
    scroller.value?.scrollToItem(0)
    feedback.message.success(t('refreshCompleted'))
  })

  const autoRefresh = singleFlight(async () => {
    if (isWalkMode.value || !currPage.value) return
    const files = await listCurrent()
    const dates = (l: FileEntry[]) => l.map((f) => f.date).join()
    if (dates(files) !== dates(currPage.value.files)) {
      replaceCurrentFiles(files)
      feedback.message.info(t('autoUpdate'))
    }
  })

  async function to(path: string): Promise<void> {
    try {
      await navigateTo(path, {
        stack: () => stack.value,
        setStack: (s: StackEntry[]) => (stack.value = s),
        openNext,
        refresh,
        conf: () => store.conf,
        listAgain: async () => replaceCurrentFiles(await listCurrent()),
      })
    } catch (e) {
      // A failed call has been reported (or the connection banner stands for it).
      if (!(e instanceof ApiError)) {
        feedback.message.error(`${t('moveFailedCheckPath')} ${e instanceof Error ? e.message : String(e)}`)
      }
      throw e
    }
  }

  // A new walk root gets a new walker from the pane state, which lists the root itself and then
  // fills the list; listing it here as well would show the tree twice. The same root again is a
  // refresh (the stack already stands there), which lists it anew.
  async function quickMoveTo(dir: string) {
    if (isWalkMode.value && props.value.walkModePath !== dir) {
      const pane = state.getPane() as { walkModePath?: string } | undefined
      if (pane) pane.walkModePath = dir
      props.value = { ...props.value, walkModePath: dir }
    }
    await to(dir)
  }

  async function start() {
    if (stack.value.length === 0) {
      const files = await withProgress(() => getTargetFolderFiles('/'))
      stack.value = [{ curr: '/', files }]
    }
    const { path, walkModePath } = props.value
    await whenConfLoaded(store)
    // In walk mode the pane state's walker lists the tree; the stack only shows where it is.
    if (path && path !== '/') await to(walkModePath ?? path)
    else if (store.conf?.home) await to(store.conf.home)
  }
  onMounted(() => {
    start().catch((e) => console.error(e))
  })

  listenBusEvent('returnToTLV', () => {
    autoRefresh().catch(() => {})
  })
  state.useEventListen('refresh', () => refresh().catch(() => {}))


  const copyLocation = () => copyToClipboard(currLocation.value)
  const selectAll = () => eventEmitter.emit('selectAll')

  const searchPathInfo = computed(() =>
    store.quickMovePaths.find((q) => normalizePath(q.dir) === normalizePath(currLocation.value)),
  )
  async function addToSearchScanPathAndQuickMove() {
    const info = searchPathInfo.value
    if (info && !info.can_delete) return
    if (info) {
      await removeExtraPath(currLocation.value, 'scanned')
      feedback.message.success(t('removeCompleted'))
    } else {
      await addExtraPath(currLocation.value, 'scanned')
      feedback.message.success(t('addCompleted'))
    }
    eventBus.emit('searchIndexExpired')
    eventBus.emit('updateGlobalSetting')
  }

  function searchInCurrentDir(kind: 'tag-search' | 'fuzzy-search' = 'tag-search') {
    appendToOwnColumn(state, {
      type: kind,
      key: uniqueId(),
      searchScope: currLocation.value,
      name: t(kind === 'tag-search' ? 'imgSearch' : 'fuzzy-search'),
    })
  }

  const onWalkBtnClick = () => openFolderPane(state, currLocation.value, 'walk')
  const showWalkButton = computed(
    () => !isWalkMode.value && state.sortedFiles.value.some((f) => f.type === 'dir'),
  )

  async function onCreateFloderBtnClick() {
    await openCreateFolderDialog(currLocation.value)
    await refresh()
  }

  const openInFileBrowser = () => openFolder(`${currLocation.value}/`).catch(() => {})

  usePaneTitle(state)

  return {
    isWalkMode,
    pendingListings,
    to,
    openNext,
    back,
    refresh,
    quickMoveTo,
    copyLocation,
    searchPathInfo,
    addToSearchScanPathAndQuickMove,
    searchInCurrentDir,
    selectAll,
    onCreateFloderBtnClick,
    onWalkBtnClick,
    showWalkButton,
    openInFileBrowser,
  }
}
