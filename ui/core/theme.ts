// The colour theme: dark when the system prefers it or the top-level page asks for
// "theme=dark". Started once at boot; the root view and the discrete dialogs read `isDark`.
import { ref, watch } from 'vue'
import { usePreferredDark } from '@vueuse/core'

/** Marks the style elements this module adds, so that switching back removes them all. */
export const kDarkStyleAttr = 'data-tlv-theme'

/** True while the dark theme is on; Naive UI's darkTheme is applied from it. */
export const isDark = ref(false)

/** Whether the top-level page's query asks for the dark theme; false when it cannot be read. */
export function topLevelWantsDark(): boolean {
  try {
    return (window.top ?? window).location.search.includes('theme=dark')
  } catch {
    return false
  }
}

async function applyTheme(dark: boolean): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0))
  isDark.value = dark
  document.body.classList.toggle('dark', dark)
  const marked = document.head.parentElement?.querySelectorAll(`style[${kDarkStyleAttr}="dark"]`) ?? []
  if (!dark) {
    marked.forEach((el) => el.remove())
    return
  }
  if (marked.length > 0) return
  const { darkStyleSheet } = await import('./darkStyle')
  if (!isDark.value) return
  const style = document.createElement('style')
  style.setAttribute(kDarkStyleAttr, 'dark')
  style.textContent = darkStyleSheet
  document.documentElement.appendChild(style)
}

/** Evaluates the theme at once and again whenever the system preference changes. */
export function startThemeWatcher(): void {
  const prefersDark = usePreferredDark()
  watch(
    prefersDark,
    (dark) => {
      void applyTheme(dark || topLevelWantsDark())
    },
    { immediate: true },
  )
}
