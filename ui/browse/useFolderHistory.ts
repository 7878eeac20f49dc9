// Back, Forward and Up of a folder pane: the buttons, Alt+Left / Alt+Right / Alt+Up, Backspace
// and the mouse's back and forward buttons. A folder reached by them shows the scroll position
// and selection it had when the pane left it; any other new folder starts at its top. Used by
// stackView.
import { computed, nextTick, ref, watch } from 'vue'
import { useEventListener } from '@vueuse/core'
import { debounce } from 'lodash-es'
import { useGlobalStore } from '@/store/useGlobalStore'
import { joinPath, normalizePath } from '@/store/paths'
import { FolderHistory } from './folderHistory'
import type { PaneState } from './useHookShareState'

/**
 * A move counts once the location has rested this long, in ms; a new folder's list then starts
 * at its top.
 */
const kSettleDebounceMs = 300

/** Mouse buttons 3 and 4 are the side buttons "back" and "forward". */
const kMouseBack = 3
const kMouseForward = 4

function isTextField(el: Element | null): boolean {
  if (!(el instanceof HTMLElement)) return false
  return el.isContentEditable || el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT'
}

export function useFolderHistory(
  state: PaneState,
  nav: { to: (path: string) => Promise<void>; back: (depth: number) => void; isWalkMode: () => boolean },
) {
  const store = useGlobalStore()
  const { stack, currLocation, scroller, multiSelectedIdxs, sortedFiles, stackViewEl } = state
  const history = new FolderHistory()
  /** Bumped on every history change, so the buttons' states recompute. */
  const version = ref(0)
  // A move that has not rested yet already has a place to go back to.
  const canGoBack = computed(() => (void version.value, history.canGoBack || leaving !== undefined))
  const canGoForward = computed(() => (void version.value, history.canGoForward))
  const canGoUp = computed(() => !nav.isWalkMode() && stack.value.length > 1 && !!locationAt(stack.value.length - 2))

  /** The place the pane last rested at, and the one it is leaving while a move runs. */
  let settled = ''
  let leaving: string | undefined
  /** Set while Back or Forward moves the pane: that move is not recorded as a new one. */
  let movingInHistory = false
  /** The place whose remembered view is shown once the pane stands there. */
  let restoreAt: string | undefined

  function locationAt(depth: number): string {
    const currs = stack.value.slice(0, depth + 1).map((s) => s.curr)
    const parts = store.conf?.is_win ? currs.slice(1) : currs
    return parts.length ? joinPath(...parts) : ''
  }
  function depthOf(path: string): number {
    const wanted = normalizePath(path)
    for (let depth = stack.value.length - 1; depth >= 0; depth--) {
      if (normalizePath(locationAt(depth)) === wanted) return depth
    }
    return -1
  }

  // Sync: the view of the place being left is read before the list shows anything else. A typed
  // path passes through its parents on the way; only the place it rests at counts as a move.
  watch(
    currLocation,
    (_now, before) => {
      if (leaving !== undefined || !before || before !== settled) return
      leaving = before
      version.value++
      history.rememberView(normalizePath(before), {
        scrollTop: scroller.value?.scrollTop() ?? 0,
        selected: multiSelectedIdxs.value.slice(),
      })
    },
    { flush: 'sync' },
  )
  const settle = debounce(() => {
    const now = currLocation.value
    if (leaving !== undefined && now && normalizePath(now) !== normalizePath(leaving) && !movingInHistory) {
      history.recordMove(leaving)
    }
    const restored = restoreAt !== undefined && normalizePath(now) === restoreAt
    if (now && !restored && leaving !== undefined) scroller.value?.scrollToItem(0)
    restoreAt = undefined
    settled = now
    leaving = undefined
    movingInHistory = false
    version.value++
  }, kSettleDebounceMs)
  watch(currLocation, async (now) => {
    if (!settled) settled = now
    settle()
    if (!now || restoreAt === undefined || normalizePath(now) !== restoreAt) return
    const view = history.viewOf(restoreAt)
    // After the render: the list then has its new height and the old selection was cleared.
    await nextTick()
    if (!view) return
    scroller.value?.setScrollTop(view.scrollTop)
    multiSelectedIdxs.value = view.selected.filter((i) => i < sortedFiles.value.length)
  })

  async function moveTo(path: string, inHistory: boolean) {
    restoreAt = normalizePath(path)
    movingInHistory = inHistory
    try {
      const depth = depthOf(path)
      if (depth >= 0) nav.back(depth)
      else await nav.to(path)
    } catch {
      restoreAt = undefined
      movingInHistory = false
    }
  }

  async function goBack() {
    if (nav.isWalkMode()) return
    // A move that has not rested yet counts now, so Back returns from where the pane stands.
    settle.flush()
    const target = history.goBack(currLocation.value)
    version.value++
    if (target !== undefined) await moveTo(target, true)
  }
  async function goForward() {
    if (nav.isWalkMode()) return
    settle.flush()
    const target = history.goForward(currLocation.value)
    version.value++
    if (target !== undefined) await moveTo(target, true)
  }
  async function goUp() {
    if (!canGoUp.value) return
    settle.flush()
    await moveTo(locationAt(stack.value.length - 2), false)
  }

  // The keys act in the pane that holds the focus, or under the pointer while nothing has it.
  let pointerInside = false
  useEventListener(stackViewEl, 'pointerenter', () => (pointerInside = true))
  useEventListener(stackViewEl, 'pointerleave', () => (pointerInside = false))
  function paneIsActive(): boolean {
    const focused = document.activeElement
    if (focused && focused !== document.body) return !!stackViewEl.value?.contains(focused)
    return pointerInside && !!stackViewEl.value?.offsetParent
  }
  useEventListener(document, 'keydown', (e: KeyboardEvent) => {
    if (e.defaultPrevented || !paneIsActive() || state.previewing.value) return
    let action: (() => Promise<void>) | undefined
    if (e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) {
      action = { ArrowLeft: goBack, ArrowRight: goForward, ArrowUp: goUp }[e.key]
    } else if (e.key === 'Backspace' && !e.altKey && !e.ctrlKey && !e.metaKey && !isTextField(document.activeElement)) {
      action = goUp
    }
    if (!action) return
    e.preventDefault()
    action().catch(() => {})
  })
  // The side buttons: taken on mouseup, where the browser would otherwise leave the page.
  useEventListener(stackViewEl, 'mouseup', (e: MouseEvent) => {
    const action = e.button === kMouseBack ? goBack : e.button === kMouseForward ? goForward : undefined
    if (!action) return
    e.preventDefault()
    action().catch(() => {})
  })

  return { goBack, goForward, goUp, canGoBack, canGoForward, canGoUp }
}
