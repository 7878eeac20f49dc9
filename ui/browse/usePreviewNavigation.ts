// The full-screen preview state of a list view: opening and closing, stepping over non-images
// with the arrows and keys, loading the next walk folder from the preview, and closing itself
// when the shown file is removed. Used by stackView and the search result views.
import { nextTick } from 'vue'
import { useEventListener } from '@vueuse/core'
import { useFeedback } from '@/core/feedback'
import { t } from '@/i18n'
import { listenBusEvent } from '@/store/eventBus'
import { isImageFile } from '@/store/fileTypes'
import { findImageIndex, type StepDirection } from './previewStepping'
import type { PaneState } from './useHookShareState'

/** How long the "deleted the last image" message stays, in ms. */
const kLastImageMessageMs = 5000
/** Pause before the preview closes itself after its image was removed, in ms. */
const kCloseAfterRemovalMs = 500

const kStepKeys: Record<string, StepDirection> = {
  ArrowRight: 'next',
  ArrowDown: 'next',
  ArrowLeft: 'prev',
  ArrowUp: 'prev',
}

export function usePreviewNavigation(state: PaneState) {
  const { previewIdx, previewing, sortedFiles, pendingScrollIdx, scroller } = state
  const feedback = useFeedback()

  function onPreviewVisibleChange(open: boolean, wasOpen: boolean) {
    previewing.value = open
    if (!open && wasOpen && pendingScrollIdx.value >= 0) {
      scroller.value?.scrollToItem(pendingScrollIdx.value)
      pendingScrollIdx.value = -1
    }
    // The keyboard goes on from the picture last shown, not from the page's start.
    if (!open && wasOpen) scroller.value?.focusCursor?.(previewIdx.value)
  }

  const canPreview = (dir: StepDirection) => findImageIndex(sortedFiles.value, previewIdx.value, dir) >= 0

  function loadMoreIfAtEnd() {
    if (!state.walker.value || !state.canLoadNext.value) return
    if (findImageIndex(sortedFiles.value, previewIdx.value, 'next') >= 0) return
    feedback.message.info(t('loadingNextFolder'))
    state.eventEmitter.emit('loadNextDir', true)
  }

  function previewImgMove(dir: StepDirection) {
    const idx = findImageIndex(sortedFiles.value, previewIdx.value, dir)
    if (idx >= 0) {
      previewIdx.value = idx
      const range = scroller.value?.getRenderedRange()
      if (range && (idx < range.start || idx >= range.end)) pendingScrollIdx.value = idx
    }
    loadMoreIfAtEnd()
  }

  function onKeydown(e: KeyboardEvent) {
    if (!previewing.value) return
    const dir = kStepKeys[e.key]
    if (!dir) return
    previewImgMove(dir)
  }
  useEventListener(document, 'keydown', onKeydown)

  listenBusEvent('removeFiles', async () => {
    await nextTick()
    if (!previewing.value) return
    const now = sortedFiles.value[previewIdx.value]
    if (now && !isImageFile(now.name)) {
      // The index now holds a video or folder, which the image viewer cannot show: the nearest
      // image after it, else before it, takes its place.
      const next = findImageIndex(sortedFiles.value, previewIdx.value, 'next')
      const prev = findImageIndex(sortedFiles.value, previewIdx.value, 'prev')
      if (next >= 0 || prev >= 0) {
        previewIdx.value = next >= 0 ? next : prev
        return
      }
    } else if (now) return
    feedback.message.info(t('manualExitFullScreen'), { duration: kLastImageMessageMs })
    await new Promise((r) => setTimeout(r, kCloseAfterRemovalMs))
    previewing.value = false
    previewIdx.value = -1
  })

  return { previewIdx, previewing, onPreviewVisibleChange, previewImgMove, canPreview }
}
