// Long press on a cell opens its menu: a pointer held still on a cell for half a second sets
// `showMenuIdx` to that cell's index. Used by stackView and the search result views.
import { onBeforeUnmount, ref, type Ref } from 'vue'
import { useEventListener } from '@vueuse/core'

/** How long a press must last to open the menu, in ms. */
const kLongPressMs = 500

export function useLongPressMenu(viewEl: Ref<HTMLElement | undefined>) {
  const showMenuIdx = ref(-1)
  let timer: ReturnType<typeof setTimeout> | undefined
  const cancel = () => clearTimeout(timer)

  function onDown(e: PointerEvent) {
    cancel()
    const cell = (e.target as HTMLElement | null)?.closest<HTMLElement>('[data-idx]')
    if (!cell) return
    timer = setTimeout(() => (showMenuIdx.value = Number(cell.dataset.idx)), kLongPressMs)
  }

  useEventListener(viewEl, 'pointerdown', onDown)
  useEventListener(viewEl, ['pointerup', 'pointerleave'], cancel)
  onBeforeUnmount(cancel)

  return { showMenuIdx }
}
