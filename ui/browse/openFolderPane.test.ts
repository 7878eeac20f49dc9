import { describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useGlobalStore } from '@/store/useGlobalStore'
import type { LocalPane } from '@/workspace/types'
import { savedStacks, useHookShareState } from './useHookShareState'
import { openFolderPane } from './useFolderLocation'

describe('openFolderPane', () => {
  it.each([
    // where, columns after, column that gets the new pane, walk root
    ['tab', 1, 0, undefined],
    ['right', 2, 1, undefined],
    ['walk', 1, 0, '/pics/sub'],
  ] as const)('%s: opens the folder from the saved stack, active in its column', (where, columns, target, walk) => {
    setActivePinia(createPinia())
    const store = useGlobalStore()
    store.tabList = [{ id: 'c0', key: 'p0', panes: [{ type: 'local', name: 'L', key: 'p0' }] }]
    const state = useHookShareState()
    state.props.value = { tabIdx: 0, paneIdx: 0 }
    state.stack.value = [
      { curr: '/', files: [] },
      { curr: 'pics', files: [] },
    ]
    savedStacks.clear()

    openFolderPane(state, '/pics/sub', where)

    expect(store.tabList).toHaveLength(columns)
    const column = store.tabList[target]
    const pane = column.panes[column.panes.length - 1] as LocalPane
    expect(column.key).toBe(pane.key)
    expect(pane).toMatchObject({ type: 'local', path: '/pics/sub', stackKey: '/pics' })
    expect(pane.walkModePath).toBe(walk)
    expect(savedStacks.get('/pics')?.map((s) => s.curr)).toEqual(['/', 'pics'])
  })
})
