// What the page does when it sits inside the Stable Diffusion web UI page: find that page's
// root, switch to our own tab there, and notice when the user comes back to it. Outside an
// embedding page every piece finds nothing and does nothing; errors are only logged.
import { useDebounceFn } from '@vueuse/core'
import { eventBus } from '@/store/eventBus'

interface WebUiWindow {
  gradioApp?: () => ParentNode
  onUiTabChange?: (callback: () => void) => void
  get_uiCurrentTabContent?: () => Element | null | undefined
}

/** Polls for the host page's tab-change hook this often, for at most this long. */
const kTabHookPollMs = 200
const kTabHookWaitMs = 30_000
/** Folds a burst of return triggers (tab change and visibility change together) into one event. */
const kReturnDebounceMs = 100

/** The root node of the host page: gradioApp(), the gradio-app shadow root, or our document. */
export function hostWebUiRoot(): ParentNode {
  try {
    const top = window.top as (Window & WebUiWindow) | null
    if (top?.gradioApp) return top.gradioApp()
    const shadow = top?.document.querySelector('gradio-app')?.shadowRoot
    if (shadow) return shadow
  } catch (e) {
    console.error(e)
  }
  return document
}

/** Clicks the host page's tab button of this extension, when there is one. */
export function switchToOwnWebUiTab(): void {
  try {
    const root = hostWebUiRoot()
    const items = Array.from(root.querySelectorAll('#tabs > .tabitem[id^=tab_]'))
    const idx = items.findIndex((el) => el.id.includes('tolvane'))
    if (idx < 0) return
    const buttons = root.querySelectorAll<HTMLElement>('#tabs button')
    buttons[idx]?.click()
  } catch (e) {
    console.error(e)
  }
}

/**
 * Emits "returnToTLV" when the user comes back: the host page switched to our tab, or the
 * page's visibility changed. Returns a function that stops both watchers.
 */
export function startReturnDetection(): () => void {
  const emitReturn = useDebounceFn(() => eventBus.emit('returnToTLV'), kReturnDebounceMs)
  const onVisibility = () => void emitReturn()
  document.addEventListener('visibilitychange', onVisibility)
  let stopped = false
  let timer: ReturnType<typeof setTimeout> | undefined
  const startedAt = Date.now()
  const poll = () => {
    if (stopped) return
    try {
      const parent = window.parent as Window & WebUiWindow
      if (typeof parent.onUiTabChange === 'function') {
        parent.onUiTabChange(() => {
          if (parent.get_uiCurrentTabContent?.()?.id.includes('tolvane')) void emitReturn()
        })
        return
      }
    } catch (e) {
      console.error(e)
    }
    if (Date.now() - startedAt >= kTabHookWaitMs) {
      console.log('watch tab change failed')
      return
    }
    timer = setTimeout(poll, kTabHookPollMs)
  }
  poll()
  return () => {
    stopped = true
    clearTimeout(timer)
    document.removeEventListener('visibilitychange', onVisibility)
  }
}

/** True when the page sits in a frame of another page. */
export function isEmbedded(): boolean {
  return window.parent !== window
}
