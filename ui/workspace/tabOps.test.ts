import { describe, expect, it } from 'vitest'
import { h } from 'vue'
import { closePane, dropTab, largestCounterId, openMatchedGrid, parseTabDragPayload, recordSnapshot } from './tabOps'
import type { Pane, Tab, TagSearchQuery } from './types'

const pane = (key: string): Pane => ({ type: 'empty', name: `pane ${key}`, key })

/** Columns written as lists of pane keys; the active key is the last-named or given one. */
function columns(...cols: (string[] | [string[], string])[]): Tab[] {
  return cols.map((col, i) => {
    const [keys, active] = Array.isArray(col[0]) ? (col as [string[], string]) : [col as string[], col[0] as string]
    return { panes: keys.map(pane), key: active ?? '', id: `c${i}` }
  })
}

const shape = (tabs: Tab[]) => tabs.map((t) => ({ keys: t.panes.map((p) => p.key), active: t.key }))

let counter = 0
const newId = () => `n${++counter}`
const emptyColumn = (): Tab => ({ panes: [pane('fresh')], key: 'fresh', id: newId() })

describe('closePane', () => {
  it.each<[string, Tab[], number, string, ReturnType<typeof shape>]>([
    ['only pane of only column', columns([['a'], 'a']), 0, 'a', [{ keys: ['fresh'], active: 'fresh' }]],
    ['active first of three', columns([['a', 'b', 'c'], 'a']), 0, 'a', [{ keys: ['b', 'c'], active: 'b' }]],
    ['active third of three', columns([['a', 'b', 'c'], 'c']), 0, 'c', [{ keys: ['a', 'b'], active: 'b' }]],
    ['inactive pane', columns([['a', 'b', 'c'], 'a']), 0, 'c', [{ keys: ['a', 'b'], active: 'a' }]],
    [
      'last pane of one column among two',
      columns([['a'], 'a'], [['b'], 'b']),
      1,
      'b',
      [{ keys: ['a'], active: 'a' }],
    ],
  ])('%s', (_name, tabs, tabIdx, key, expected) => {
    closePane(tabs, tabIdx, key, emptyColumn)
    expect(shape(tabs)).toEqual(expected)
  })
})

describe('dropTab', () => {
  it.each<[string, Tab[], [number, number, number, 'insert' | 'add-right'], ReturnType<typeof shape>]>([
    [
      'only tab onto another column area',
      columns([['a', 'b'], 'a'], [['c'], 'c']),
      [1, 0, 0, 'insert'],
      [{ keys: ['a', 'b', 'c'], active: 'c' }],
    ],
    [
      'tab onto its own column area',
      columns([['a', 'b'], 'a']),
      [0, 1, 0, 'insert'],
      [{ keys: ['a', 'b'], active: 'a' }],
    ],
    [
      'only tab of the rightmost column onto the leftmost right strip',
      columns([['a'], 'a'], [['b'], 'b'], [['c'], 'c']),
      [2, 0, 0, 'add-right'],
      [
        { keys: ['a'], active: 'a' },
        { keys: ['c'], active: 'c' },
        { keys: ['b'], active: 'b' },
      ],
    ],
    [
      'second of two tabs onto its own right strip',
      columns([['a', 'b'], 'b']),
      [0, 1, 0, 'add-right'],
      [
        { keys: ['a'], active: 'a' },
        { keys: ['b'], active: 'b' },
      ],
    ],
    [
      'first tab out of a column activates the new first',
      columns([['a', 'b'], 'a'], [['c'], 'c']),
      [0, 0, 1, 'insert'],
      [
        { keys: ['b'], active: 'b' },
        { keys: ['c', 'a'], active: 'a' },
      ],
    ],
    [
      'only tab onto its own right strip keeps one column',
      columns([['a'], 'a']),
      [0, 0, 0, 'add-right'],
      [{ keys: ['a'], active: 'a' }],
    ],
  ])('%s', (_name, tabs, [src, paneIdx, dst, mode], expected) => {
    dropTab(tabs, src, paneIdx, dst, mode, newId)
    expect(shape(tabs)).toEqual(expected)
    expect(tabs.every((t) => t.panes.length > 0)).toBe(true)
  })
})

describe('parseTabDragPayload', () => {
  it.each<[string | null, boolean]>([
    ['{"tabIdx":0,"paneIdx":1,"from":"tab-drag"}', true],
    ['{"tabIdx":0,"paneIdx":1,"from":"file-drag"}', false],
    ['{"tabIdx":0,"from":"tab-drag"}', false],
    ['not json', false],
    ['null', false],
    ['', false],
    [null, false],
  ])('%s', (text, accepted) => {
    expect(parseTabDragPayload(text) !== undefined).toBe(accepted)
  })
})

describe('recordSnapshot', () => {
  const rendered: Pane = { type: 'local', name: () => h('span', 'icon'), nameFallbackStr: 'pics', key: 'r', path: '/pics' }

  it('mirrors this load in the first element, keeps the previous load second, at most two', () => {
    const tabs: Tab[] = [{ panes: [pane('a'), rendered, { ...rendered, key: 'q', nameFallbackStr: undefined }], key: 'a', id: '1' }]
    const older = { tabs: [], time: 1 }
    const previous = { tabs: columns([['x'], 'x']), time: 2 }
    let history = recordSnapshot([previous, older], tabs, 3)
    expect(history.map((s) => s.time)).toEqual([3, 2])
    expect(history[0].tabs[0].panes.map((p) => p.name)).toEqual(['pane a', 'pics', ''])
    tabs[0].panes.splice(1, 2)
    history = recordSnapshot(history, tabs, 3)
    expect(history.map((s) => s.time)).toEqual([3, 2])
    expect(history[0].tabs[0].panes.map((p) => p.key)).toEqual(['a'])
    expect(history[1].tabs[0].panes[0].key).toBe('x')
  })

  it('starts a list when there is none and copies deeply', () => {
    const tabs = columns([['a'], 'a'])
    const history = recordSnapshot(undefined, tabs, 9)
    tabs[0].panes[0].key = 'changed'
    expect(history).toHaveLength(1)
    expect(history[0].tabs[0].panes[0].key).toBe('a')
  })
})

describe('openMatchedGrid', () => {
  const query = (and: number[]): TagSearchQuery => ({ and_tags: and, or_tags: [], not_tags: [] })
  const make = () => ({ key: newId(), name: 'Search Results' })
  const grids = (tabs: Tab[]) =>
    tabs.flatMap((t) => t.panes.filter((p) => p.type === 'tag-search-matched-image-grid'))

  it('opens one grid per tag-search view and reuses it on a second search', () => {
    const tabs = columns([['s1', 's2'], 's1'])
    openMatchedGrid(tabs, 0, 'view1', query([1]), make, newId)
    expect(tabs).toHaveLength(2)
    const q = query([2])
    openMatchedGrid(tabs, 0, 'view1', q, make, newId)
    q.and_tags.push(99)
    expect(grids(tabs)).toHaveLength(1)
    expect(grids(tabs)[0]).toMatchObject({ selectedTagIds: { and_tags: [2] } })
    openMatchedGrid(tabs, 0, 'view2', query([3]), make, newId)
    expect(grids(tabs)).toHaveLength(2)
    expect(tabs).toHaveLength(2)
    expect(tabs[1].key).toBe(tabs[1].panes[1].key)
  })
})

describe('largestCounterId', () => {
  it('takes counter-sized numeric keys and ids, ignoring time-prefixed start-page keys', () => {
    const tabs: Tab[] = [
      { id: '7', key: '12', panes: [pane('12'), pane('17000000000005'), pane('x9')] },
    ]
    expect(largestCounterId([{ tabs, time: 0 }])).toBe(12)
    expect(largestCounterId(undefined)).toBe(0)
  })
})
