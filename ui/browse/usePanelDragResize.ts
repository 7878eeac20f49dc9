// Moving and resizing a floating panel by two handles, with mouse or finger, kept inside the
// window. Used by fullScreenContextMenu.
import { onMounted, type Ref } from 'vue'
import { useEventListener } from '@vueuse/core'
import { clampMove, clampResize, keepInWindow } from './panelPlacement'

export interface PanelDragResizeOptions {
  width: number
  height: number
  left: number
  top: number
  /** Receives the new position before it is limited to the window. */
  onDrag?: (left: number, top: number) => void
  onResize?: (width: number, height: number) => void
}

interface Point {
  x: number
  y: number
}

function pointOf(e: MouseEvent | TouchEvent): Point {
  const p = 'touches' in e ? e.touches[0] : e
  return { x: p.clientX, y: p.clientY }
}

export function usePanelDragResize(
  panel: Ref<HTMLElement | undefined>,
  resizeHandle: Ref<HTMLElement | undefined>,
  moveHandle: Ref<HTMLElement | undefined>,
  options: PanelDragResizeOptions,
) {
  const box = { left: options.left, top: options.top, width: options.width, height: options.height }

  function apply() {
    const el = panel.value
    if (!el) return
    el.style.left = `${box.left}px`
    el.style.top = `${box.top}px`
    el.style.width = `${box.width}px`
    el.style.height = `${box.height}px`
  }
  function keep() {
    Object.assign(box, keepInWindow(box, window.innerWidth, window.innerHeight))
    apply()
  }

  function track(start: Point, onMove: (dx: number, dy: number) => void) {
    const move = (e: MouseEvent | TouchEvent) => {
      const p = pointOf(e)
      onMove(p.x - start.x, p.y - start.y)
    }
    const stops: (() => void)[] = []
    const end = () => stops.forEach((stop) => stop())
    stops.push(useEventListener(window, ['mousemove', 'touchmove'], move), useEventListener(window, ['mouseup', 'touchend'], end))
  }

  function onMoveStart(e: MouseEvent | TouchEvent) {
    e.preventDefault()
    const { left, top } = box
    track(pointOf(e), (dx, dy) => {
      const el = panel.value
      const w = el?.offsetWidth ?? box.width
      const h = el?.offsetHeight ?? box.height
      options.onDrag?.(left + dx, top + dy)
      box.left = clampMove(left + dx, w, window.innerWidth)
      box.top = clampMove(top + dy, h, window.innerHeight)
      if (el) {
        el.style.left = `${box.left}px`
        el.style.top = `${box.top}px`
      }
    })
  }

  function onResizeStart(e: MouseEvent | TouchEvent) {
    e.preventDefault()
    const { width, height } = box
    track(pointOf(e), (dx, dy) => {
      box.width = clampResize(box.left, width + dx, window.innerWidth)
      box.height = clampResize(box.top, height + dy, window.innerHeight)
      options.onResize?.(box.width, box.height)
      apply()
    })
  }

  onMounted(keep)
  useEventListener(window, 'resize', keep)
  useEventListener(moveHandle, ['mousedown', 'touchstart'], onMoveStart)
  useEventListener(resizeHandle, ['mousedown', 'touchstart'], onResizeStart)

  return { onMoveStart, onResizeStart, box, keep }
}
