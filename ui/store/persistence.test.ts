import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { mergePersisted, persistencePlugin } from './persistence'
import { kPersistedFields, useGlobalStore } from './useGlobalStore'

function freshStore() {
  const pinia = createPinia()
  pinia.use(persistencePlugin)
  // Pinia applies plugins only once the registry is installed on an app.
  createApp({}).use(pinia)
  setActivePinia(pinia)
  return useGlobalStore()
}

/** Lets the coalesced write of this turn happen. */
const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0))

const stored = () => JSON.parse(localStorage.getItem('useGlobalStore') ?? 'null')

beforeEach(() => {
  localStorage.clear()
  vi.restoreAllMocks()
})

describe('mergePersisted', () => {
  it.each<[string, unknown, unknown, unknown]>([
    ['objects merge member by member', { a: 1, b: { c: 2, d: 3 } }, { b: { d: 4 }, e: 5 }, { a: 1, b: { c: 2, d: 4 }, e: 5 }],
    ['lists are replaced whole', [1, 2, 3], [9], [9]],
    ['a list replaces an object', { a: 1 }, [1], [1]],
    ['a scalar replaces an object', { a: 1 }, 'x', 'x'],
    ['an object replaces a scalar', 1, { a: 1 }, { a: 1 }],
    ['null replaces', { a: 1 }, null, null],
  ])('%s', (_name, base, value, expected) => {
    expect(mergePersisted(base, value)).toEqual(expected)
  })
})

describe('store persistence', () => {
  it('starts on the defaults and writes nothing until something changes', async () => {
    const store = freshStore()
    expect(store.defaultSortingMethod).toBe('created-time-desc')
    expect(store.defaultGridCellWidth).toBe(256)
    expect(store.gridThumbnailResolution).toBe(512)
    expect(store.shortcut).toEqual({ delete: '', download: '' })
    expect(store.ignoredConfirmActions).toEqual({ deleteOneOnly: false })
    await nextTurn()
    expect(localStorage.getItem('useGlobalStore')).toBeNull()
  })

  it('writes exactly the persisted members, in order, once per turn', async () => {
    const store = freshStore()
    const setItem = vi.spyOn(Storage.prototype, 'setItem')
    store.enableThumbnail = false
    store.conf = { home: '/home/ann' }
    store.recent.push({ path: '/a', key: '1' })
    await nextTurn()
    expect(setItem).toHaveBeenCalledTimes(1)
    // tabListHistoryRecord is still absent, so it is left out.
    expect(Object.keys(stored())).toEqual(kPersistedFields.filter((f) => f !== 'tabListHistoryRecord'))
    expect(stored()).toMatchObject({ enableThumbnail: false, recent: [{ path: '/a', key: '1' }] })
    store.saveRecord()
    await nextTurn()
    expect(Object.keys(stored())).toEqual([...kPersistedFields])
  })

  it('restores over the defaults, merging maps and ignoring unknown members, without writing back', async () => {
    localStorage.setItem(
      'useGlobalStore',
      JSON.stringify({
        shortcut: { toggle_tag_like: 'KeyL' },
        recent: [{ path: '/x', key: '3' }],
        defaultGridCellWidth: 320,
        conf: { home: '/not/restored' },
        bogus: 1,
      }),
    )
    const setItem = vi.spyOn(Storage.prototype, 'setItem')
    const store = freshStore()
    expect(store.shortcut).toEqual({ delete: '', download: '', toggle_tag_like: 'KeyL' })
    expect(store.recent).toEqual([{ path: '/x', key: '3' }])
    expect(store.defaultGridCellWidth).toBe(320)
    expect(store.conf).toBeUndefined()
    await nextTurn()
    expect(setItem).not.toHaveBeenCalled()
  })

  it.each([
    ['invalid JSON', '{not json'],
    ['a JSON list', '[1,2]'],
    ['a JSON scalar', '7'],
  ])('runs on the defaults with %s stored', (_name, text) => {
    localStorage.setItem('useGlobalStore', text)
    expect(freshStore().defaultGridCellWidth).toBe(256)
  })

  it('stays usable when storage refuses to read or write', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full')
    })
    const store = freshStore()
    store.dontShowAgain = true
    await nextTurn()
    expect(store.dontShowAgain).toBe(true)
  })

  it('switches the catalogs when a stored language is restored', async () => {
    localStorage.setItem('useGlobalStore', JSON.stringify({ lang: 'de' }))
    const { i18n } = await import('@/i18n')
    freshStore()
    await nextTick()
    expect(i18n.global.locale.value).toBe('de')
    localStorage.setItem('useGlobalStore', JSON.stringify({ lang: 'en' }))
    freshStore()
    expect(i18n.global.locale.value).toBe('en')
  })
})
