import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { persistencePlugin } from './persistence'
import { useGlobalStore } from './useGlobalStore'

const switchToOwnWebUiTab = vi.fn()
vi.mock('@/core/embedBridge', () => ({ switchToOwnWebUiTab: () => switchToOwnWebUiTab() }))

function freshStore() {
  const pinia = createPinia()
  pinia.use(persistencePlugin)
  createApp({}).use(pinia)
  setActivePinia(pinia)
  return useGlobalStore()
}

beforeEach(() => {
  localStorage.clear()
  switchToOwnWebUiTab.mockClear()
  history.replaceState(null, '', '/tolvane/')
})

describe('runUrlAction', () => {
  const conf = {
    global_setting: { outdir_txt2img_samples: 'D:/sd/outputs/txt2img-images', outdir_save: '', outdir_extras_samples: '/x' },
  }

  it.each<[string, { path: string; walkModePath?: string } | undefined, string]>([
    ['?action=open&path=txt2img&walk=1', { path: 'D:/sd/outputs/txt2img-images', walkModePath: 'D:/sd/outputs/txt2img-images' }, ''],
    ['?action=open&path=%2Fdata%2Fpics&keep=a', { path: '/data/pics' }, '?keep=a'],
    // an alias whose setting is empty stays as typed
    ['?action=open&path=save', { path: 'save' }, ''],
    ['?action=open&path=extra&walk=', { path: '/x' }, ''],
    ['?action=open&path=', undefined, '?action=open&path='],
    ['?action=show&path=%2Fa', undefined, '?action=show&path=%2Fa'],
    ['', undefined, ''],
  ])('%s', (query, opened, remainingQuery) => {
    history.replaceState(null, '', `/tolvane/${query}`)
    const store = freshStore()
    store.conf = conf
    store.addFirstColumn()
    store.runUrlAction()
    const first = store.tabList[0]
    if (opened) {
      expect(first.panes).toHaveLength(2)
      expect(first.panes[0]).toMatchObject({ type: 'local', name: '', ...opened })
      if (!opened.walkModePath) expect(first.panes[0]).not.toHaveProperty('walkModePath')
      expect(first.key).toBe(first.panes[0].key)
      expect(switchToOwnWebUiTab).toHaveBeenCalledTimes(1)
    } else {
      expect(first.panes).toHaveLength(1)
    }
    expect(location.search).toBe(remainingQuery)
  })

  it('waits for the configuration', () => {
    history.replaceState(null, '', '/tolvane/?action=open&path=%2Fa')
    const store = freshStore()
    store.addFirstColumn()
    store.runUrlAction()
    expect(store.tabList[0].panes).toHaveLength(1)
    store.conf = { global_setting: {} }
    store.runUrlAction()
    expect(store.tabList[0].panes[0]).toMatchObject({ type: 'local', path: '/a' })
    store.runUrlAction()
    expect(store.tabList[0].panes).toHaveLength(2)
  })
})

describe('workspace operations of the store', () => {
  it('gives the first column a start page titled in the current language', () => {
    const store = freshStore()
    store.addFirstColumn()
    expect(store.tabList).toHaveLength(1)
    const [tab] = store.tabList
    expect(tab.panes).toEqual([{ type: 'empty', name: 'Empty start page', key: tab.key }])
    expect(tab.id).not.toBe(tab.key)
  })

  it('keeps new pane keys clear of restored snapshots', () => {
    const restored = [
      { time: 1, tabs: [{ id: '40', key: '41', panes: [{ type: 'empty', name: 'x', key: '41' }] }] },
    ]
    localStorage.setItem('useGlobalStore', JSON.stringify({ tabListHistoryRecord: restored }))
    const store = freshStore()
    expect(Number(store.createEmptyPane().key)).toBeGreaterThan(41)
  })

  it('snapshots the workspace with this load as the first element', () => {
    localStorage.setItem(
      'useGlobalStore',
      JSON.stringify({ tabListHistoryRecord: [{ time: 1, tabs: [{ id: '1', key: '2', panes: [] }] }] }),
    )
    const store = freshStore()
    store.addFirstColumn()
    store.saveRecord()
    store.saveRecord()
    expect(store.tabListHistoryRecord?.map((s) => s.time)).toEqual([store.pageLoadTime, 1])
  })

  it('opens the tag-search result grid to the right', () => {
    const store = freshStore()
    store.addFirstColumn()
    store.openTagSearchMatchedImageGridInRight(0, 'ts1', { and_tags: [1], or_tags: [], not_tags: [] })
    expect(store.tabList).toHaveLength(2)
    expect(store.tabList[1].panes[0]).toMatchObject({ type: 'tag-search-matched-image-grid', id: 'ts1', name: 'Search Results' })
  })

  it('derives pathAliasMap from the quick-move list', () => {
    const store = freshStore()
    store.quickMovePaths = [
      { key: 'outdir_save', zh: 'save', dir: '/s', can_delete: false, type: 'preset' },
      { key: 'home', zh: 'home', dir: '/h', can_delete: false, type: 'preset' },
    ]
    expect(store.pathAliasMap).toEqual({ save: '/s' })
  })
})
