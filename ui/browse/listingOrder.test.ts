import { describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { FileEntry } from '@/core/types'
import { useHookShareState } from './useHookShareState'

const file = (name: string): FileEntry =>
  ({ name, fullpath: `/pics/${name}`, type: 'file', date: '2024-01-01 00:00:00', size: '1 B', bytes: 1 }) as FileEntry

describe('a whole listing in the pane', () => {
  it('keeps the order the server sorted it in while the pane shows that sort, and sorts it otherwise', () => {
    setActivePinia(createPinia())
    const state = useHookShareState()
    state.sortMethod.value = 'name-asc'
    // An order the pane's own sort would change: passing it through shows the sort was skipped.
    const sent = [file('b.png'), file('a.png')]
    state.stack.value = [{ curr: '/', files: sent, sortedAs: 'name-asc' }]
    expect(state.sortedFiles.value.map((f) => f.name)).toEqual(['b.png', 'a.png'])

    state.sortMethod.value = 'name-desc'
    expect(state.sortedFiles.value.map((f) => f.name)).toEqual(['b.png', 'a.png'])
    state.sortMethod.value = 'name-asc'
    state.stack.value = [{ curr: '/', files: sent }]
    expect(state.sortedFiles.value.map((f) => f.name)).toEqual(['a.png', 'b.png'])
  })
})
