// Whether a row of elements is wider than the box that clips it, kept up to date as the box
// resizes or its content changes. The location bar uses it to show an ellipsis where the
// breadcrumb gave way. Used by stackView.
import { nextTick, ref, watch, type Ref } from 'vue'
import { useResizeObserver } from '@vueuse/core'

/**
 * @param box the clipping box of the row
 * @param marker the mark shown while the row is clipped, which takes its width from the box
 * @param content what the row shows; measured again when it changes
 */
export function useClippedRow(box: Ref<HTMLElement | undefined>, marker: Ref<HTMLElement | undefined>, content: () => unknown) {
  const clipped = ref(false)
  function measure() {
    const el = box.value
    if (!el) return
    // A row clipped at its start does not count in scrollWidth: add up the children instead.
    const gap = parseFloat(getComputedStyle(el).columnGap) || 0
    const children = [...el.children] as HTMLElement[]
    const needed = children.reduce((sum, child) => sum + child.offsetWidth, 0) + gap * Math.max(0, children.length - 1)
    // Without the marker the box would have its width as well.
    const room = el.clientWidth + (clipped.value ? (marker.value?.offsetWidth ?? 0) : 0)
    clipped.value = needed > room + 1
  }
  useResizeObserver(box, measure)
  watch(content, () => nextTick(measure), { immediate: true })
  return { clipped }
}
