// The file list of a view: grid geometry from the view's width, the sort method, filling the
// list (walk steps or cursor pages) as the user scrolls, and the tag look-up for the rows in
// view. Used by stackView, the search result views and the batch download pane.
import { computed, ref, watch } from 'vue'
import { useElementSize } from '@vueuse/core'
import { debounce } from 'lodash-es'
import { isImageFile } from '@/store/fileTypes'
import { sortMethodLabels, sortMethods } from '@/store/sortFiles'
import { currentLanguage } from '@/i18n'
import { gridGeometry } from './gridGeometry'
import { useTagStore } from './useTagStore'
import type { PaneState } from './useHookShareState'

/** The list loads more while fewer than this many entries follow the reference index. */
export const kLoadAheadCount = 50
/** Pause between two loading steps, so the grid reports its new rendered range, in ms. */
const kFillStepDelayMs = 30
/** Scroll handling and the tag look-up wait for the scrolling to rest this long, in ms. */
const kScrollDebounceMs = 150
/** Tags are fetched this many entries beyond the rendered range on each side. */
const kTagLookupMargin = 10

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))

export function useFileListDisplay(state: PaneState, options: { fetchNext?: () => Promise<boolean> } = {}) {
  const tagStore = useTagStore()
  const { width } = useElementSize(state.stackViewEl)
  const cellWidth = state.cellWidth
  const geometry = computed(() => gridGeometry(cellWidth.value, width.value))
  const gridItems = computed(() => geometry.value.gridItems)
  const itemSize = computed(() => geometry.value.itemSize)
  const moreActionsDropdownShow = ref(false)
  const loadNextDirLoading = ref(false)

  const sortMethodConv = computed(() => {
    const locale = currentLanguage().replace('zhHans', 'zh-CN').replace('zhHant', 'zh-TW')
    return sortMethods.map((value) => ({ value, label: sortMethodLabels(value).toLocaleLowerCase(locale) }))
  })

  async function loadNextDir(): Promise<boolean> {
    if (loadNextDirLoading.value || !state.walker.value || !state.canLoadNext.value) return false
    loadNextDirLoading.value = true
    try {
      await state.walker.value.next()
      return true
    } finally {
      loadNextDirLoading.value = false
    }
  }

  const canLoadMore = () => (options.fetchNext ? true : state.canLoadNext.value)
  const step = () => (options.fetchNext ? options.fetchNext() : loadNextDir())

  function wantsMore(fromPreview: boolean): boolean {
    const n = state.sortedFiles.value.length
    if (!canLoadMore()) return false
    if (n === 0) return true
    const ref = fromPreview ? state.previewIdx.value : (state.scroller.value?.getRenderedRange().end ?? 0)
    return ref > n - kLoadAheadCount
  }

  let filling = false
  async function fill(fromPreview = false) {
    if (filling) return
    filling = true
    try {
      while (wantsMore(fromPreview)) {
        await sleep(kFillStepDelayMs)
        if (!(await step())) break
      }
    } finally {
      filling = false
    }
  }

  function lookUpTags() {
    const range = state.scroller.value?.getRenderedRange()
    if (!range) return
    const from = Math.max(0, range.start - kTagLookupMargin)
    const paths = state.sortedFiles.value
      .slice(from, range.end + kTagLookupMargin)
      .filter((f) => f.is_under_scanned_path && isImageFile(f.name))
      .map((f) => f.fullpath)
    if (paths.length) tagStore.fetchImageTags(paths).catch(() => {})
  }

  const onScroll = debounce(async () => {
    await fill().catch(() => {})
    lookUpTags()
  }, kScrollDebounceMs)

  state.useEventListen('loadNextDir', (fromPreview?: unknown) => {
    fill(!!fromPreview).catch(() => {})
  })
  watch(state.currLocation, debounce(lookUpTags, kScrollDebounceMs))

  return {
    gridItems,
    itemSize,
    cellWidth,
    sortMethod: state.sortMethod,
    sortMethodConv,
    moreActionsDropdownShow,
    onScroll,
    loadNextDir,
    loadNextDirLoading,
    canLoadNext: state.canLoadNext,
  }
}
