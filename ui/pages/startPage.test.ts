import { describe, expect, it } from 'vitest'
import type { QuickMovePath } from '@/store/quickMove'
import { openToTheSide } from '@/workspace/tabOps'
import type { Tab, TabListSnapshot } from '@/workspace/types'
import {
  lastRecordTabs,
  makeStartPagePane,
  newWindowPath,
  openInNewTab,
  openInPlace,
  quickMoveFolders,
  walkModeFolders,
} from './startPage'

const entry = (key: string, type: string): QuickMovePath => ({ key, zh: key, dir: `/d/${key}`, can_delete: type !== 'preset', type })

describe('folder cards', () => {
  const paths = [
    entry('outdir_txt2img_samples', 'preset'),
    entry('outdir_save', 'preset'),
    entry('/mine/walked', 'walk'),
    entry('outdir_img2img_grids', 'preset'),
    entry('/mine/scanned', 'scanned'),
    entry('home', 'preset'),
    entry('outdir_txt2img_grids', 'preset'),
    entry('outdir_img2img_samples', 'preset'),
  ]

  it('walk mode: the four output folders and the walk folders, in list order', () => {
    expect(walkModeFolders(paths).map((p) => p.key)).toEqual([
      'outdir_txt2img_samples',
      '/mine/walked',
      'outdir_img2img_grids',
      'outdir_txt2img_grids',
      'outdir_img2img_samples',
    ])
  })

  it('quick move: everything but the walk folders, so presets show in both cards', () => {
    expect(quickMoveFolders(paths).map((p) => p.key)).toEqual([
      'outdir_txt2img_samples',
      'outdir_save',
      'outdir_img2img_grids',
      '/mine/scanned',
      'home',
      'outdir_txt2img_grids',
      'outdir_img2img_samples',
    ])
  })

  it('an empty list gives empty cards', () => {
    expect(walkModeFolders([])).toEqual([])
    expect(quickMoveFolders([])).toEqual([])
  })
})

describe('makeStartPagePane', () => {
  const id = () => '42'
  it.each([
    ['a walk folder', 'local', { path: '/a/b', walk: true }, { type: 'local', name: 'Local', key: '170000000000042', path: '/a/b', walkModePath: '/a/b' }],
    ['a plain folder', 'local', { path: '/a/b' }, { type: 'local', name: 'Local', key: '170000000000042', path: '/a/b' }],
    ['the default folder', 'local', {}, { type: 'local', name: 'Local', key: '170000000000042' }],
    ['a search', 'tag-search', {}, { type: 'tag-search', name: 'Image Search', key: '170000000000042' }],
    ['a path on another kind is dropped', 'fuzzy-search', { path: '/x' }, { type: 'fuzzy-search', name: 'Fuzzy search', key: '170000000000042' }],
    ['the settings', 'global-setting', {}, { type: 'global-setting', name: 'Global settings', key: '170000000000042' }],
    ['batch download', 'batch-download', {}, { type: 'batch-download', name: 'Batch Download / Archive', key: '170000000000042' }],
  ] as const)('%s', (_name, kind, options, expected) => {
    expect(makeStartPagePane(kind, id, { ...options, now: 1700000000000 })).toEqual(expected)
  })
})

describe('opening a made pane', () => {
  const pane = { type: 'local', name: 'Local', key: 'new', path: '/p' } as const
  const workspace = (): Tab[] => [
    { id: 'c0', key: 's', panes: [{ type: 'empty', name: 'x', key: 'x' }, { type: 'empty', name: 's', key: 's' }] },
    { id: 'c1', key: 'y', panes: [{ type: 'empty', name: 'y', key: 'y' }] },
  ]
  const keys = (tabs: Tab[]) => tabs.map((t) => [t.key, t.panes.map((p) => p.key)])

  it('in place: replaces the start page and makes the new pane active', () => {
    const tabs = workspace()
    openInPlace(tabs, 0, 1, { ...pane })
    expect(keys(tabs)).toEqual([['new', ['x', 'new']], ['y', ['y']]])
  })

  it('in a new tab: appends to the same column, the start page stays active', () => {
    const tabs = workspace()
    openInNewTab(tabs, 0, { ...pane })
    expect(keys(tabs)).toEqual([['s', ['x', 's', 'new']], ['y', ['y']]])
  })

  it('to the side: appends to the column on the right and activates it there', () => {
    const tabs = workspace()
    openToTheSide(tabs, 0, { ...pane }, () => 'unused')
    expect(keys(tabs)).toEqual([['s', ['x', 's']], ['new', ['y', 'new']]])
  })

  it('to the side of the rightmost column: a new column holds it', () => {
    const tabs = workspace()
    openToTheSide(tabs, 1, { ...pane }, () => 'c2')
    expect(tabs[2]).toEqual({ id: 'c2', key: 'new', panes: [pane] })
    expect(keys(tabs).slice(0, 2)).toEqual([['s', ['x', 's']], ['y', ['y']]])
  })
})

describe('restore last record', () => {
  const tabs: Tab[] = [{ id: '1', key: 'a', panes: [{ type: 'local', name: 'L', key: 'a', path: '/p' }] }]
  it.each<[string, TabListSnapshot[] | undefined, boolean]>([
    ['no history', undefined, false],
    ['only this load', [{ tabs, time: 2 }], false],
    ['a previous load without columns', [{ tabs, time: 2 }, { tabs: [], time: 1 }], false],
    ['a previous load with columns', [{ tabs: [], time: 2 }, { tabs, time: 1 }], true],
  ])('%s', (_name, history, offered) => {
    const restored = lastRecordTabs(history)
    expect(restored !== undefined).toBe(offered)
    if (restored) {
      expect(restored).toEqual(tabs)
      restored[0].panes.pop()
      expect(tabs[0].panes).toHaveLength(1) // a copy, not the stored snapshot
    }
  })
})

it.each([
  ['http://host:7860/?__theme=dark', '/tolvane?__theme=dark'],
  ['http://host:7860/', '/tolvane'],
])('a new window from %s opens %s', (href, expected) => {
  expect(newWindowPath(href)).toBe(expected)
})
