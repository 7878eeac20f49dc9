import { describe, expect, it, vi } from 'vitest'
import { effectScope, ref } from 'vue'

const prefersDark = ref(false)
vi.mock('@vueuse/core', () => ({ usePreferredDark: () => prefersDark }))
const { isDark, startThemeWatcher, topLevelWantsDark } = await import('./theme')

const darkStyles = () => document.querySelectorAll('style[data-tlv-theme="dark"]').length

describe('theme watcher', () => {
  it('follows the system preference: body class, dark style element and the widget theme', async () => {
    effectScope().run(() => startThemeWatcher())
    await new Promise((r) => setTimeout(r, 10))
    expect(document.body.classList.contains('dark')).toBe(false)
    prefersDark.value = true
    await vi.waitFor(() => expect(darkStyles()).toBe(1))
    expect(document.body.classList.contains('dark')).toBe(true)
    expect(isDark.value).toBe(true)
    prefersDark.value = false
    await vi.waitFor(() => expect(darkStyles()).toBe(0))
    expect(document.body.classList.contains('dark')).toBe(false)
    expect(isDark.value).toBe(false)
  })

  it('reads "theme=dark" from the top-level query', () => {
    history.replaceState(null, '', '/tolvane/?a=1&theme=dark')
    expect(topLevelWantsDark()).toBe(true)
    history.replaceState(null, '', '/tolvane/?theme=light')
    expect(topLevelWantsDark()).toBe(false)
  })
})
