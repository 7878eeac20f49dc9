import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import type { FileEntry } from '@/core/types'
import { useHookShareState, type PaneState } from './useHookShareState'
import { useFolderHistory } from './useFolderHistory'
import type { VirtualGridApi } from './virtualGrid'

const files = (n: number): FileEntry[] =>
  Array.from({ length: n }, (_, i) => ({ name: `p${i}.png`, fullpath: `/x/p${i}.png`, type: 'file', date: '', created_time: '', bytes: 0, size: '' }))
/** The stack of a pane standing at `path`, each level holding `perLevel` pictures. */
const stackAt = (path: string, perLevel = 10) =>
  ['/', ...path.split('/').filter(Boolean)].map((curr) => ({ curr, files: files(perLevel) }))

function mountHistory() {
  let state!: PaneState
  let history!: ReturnType<typeof useFolderHistory>
  let scrollTop = 0
  const to = vi.fn(async (path: string) => {
    // A typed path passes through the shared levels first, as the real navigation does.
    state.stack.value = stackAt('/')
    await Promise.resolve()
    state.stack.value = stackAt(path)
  })
  const Host = defineComponent({
    setup() {
      state = useHookShareState()
      state.scroller.value = {
        scrollTop: () => scrollTop,
        setScrollTop: (px: number) => (scrollTop = px),
        scrollToItem: () => (scrollTop = 0),
      } as unknown as VirtualGridApi
      history = useFolderHistory(state, {
        to,
        back: (depth) => (state.stack.value = state.stack.value.slice(0, depth + 1)),
        isWalkMode: () => false,
      })
      return () => h('div')
    },
  })
  const wrapper = mount(Host, { global: { plugins: [createPinia()] } })
  /** Moves the pane by an ordinary move and lets it rest. */
  const rest = async () => {
    await nextTick()
    await vi.runAllTimersAsync()
  }
  return { state: () => state, history: () => history, to, rest, wrapper, scroll: { get: () => scrollTop, set: (px: number) => (scrollTop = px) } }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('useFolderHistory', () => {
  it('Back and Forward return to the places the pane rested at, with their scroll and selection', async () => {
    const m = mountHistory()
    const state = m.state()
    state.stack.value = stackAt('/a')
    await m.rest()
    m.scroll.set(700)
    state.multiSelectedIdxs.value = [3, 4]
    // A typed path: through "/" on its way to /b/c; only /b/c counts as a move.
    await m.to('/b/c')
    await m.rest()
    expect(m.scroll.get()).toBe(0)

    await m.history().goBack()
    await m.rest()
    expect(m.to).toHaveBeenLastCalledWith('/a')
    expect(state.currLocation.value).toBe('/a')
    expect(m.scroll.get()).toBe(700)
    expect(state.multiSelectedIdxs.value).toEqual([3, 4])
    expect(m.history().canGoBack.value).toBe(false)

    await m.history().goForward()
    await m.rest()
    expect(state.currLocation.value).toBe('/b/c')
    expect(m.history().canGoForward.value).toBe(false)
    m.wrapper.unmount()
  })

  it('Up goes to the parent from the stack and counts as a move; Back then returns to the child', async () => {
    const m = mountHistory()
    const state = m.state()
    state.stack.value = stackAt('/a')
    await m.rest()
    m.scroll.set(300)
    state.stack.value = stackAt('/a/b')
    await m.rest()
    await m.history().goUp()
    await m.rest()
    expect(state.currLocation.value).toBe('/a')
    expect(m.scroll.get()).toBe(300)
    expect(m.to).not.toHaveBeenCalled()
    await m.history().goBack()
    await m.rest()
    expect(state.currLocation.value).toBe('/a/b')
    m.wrapper.unmount()
  })
})
