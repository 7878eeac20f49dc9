import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { useGlobalStore } from '@/store/useGlobalStore'
import type { FileEntry } from '@/core/types'
import type { TagSearchQuery } from '@/workspace/types'
import * as db from './db'
import MatchedImageGrid from './MatchedImageGrid.vue'

vi.mock('./db', () => ({ matchImagesByTags: vi.fn(), countImagesByTags: vi.fn() }))
const api = vi.mocked(db)

const file = (name: string): FileEntry => ({ name, fullpath: `/r/${name}`, type: 'file', date: '', created_time: '', bytes: 0, size: '' })
const page = (names: string[], has_next = false): db.FilePage => ({ files: names.map(file), cursor: { has_next, next_cursor: has_next ? 'n' : '' } })
const query = (and_tags: number[], folder_paths_str?: string): TagSearchQuery => ({ and_tags, or_tags: [], not_tags: [], folder_paths_str })

function mountGrid(selectedTagIds: TagSearchQuery) {
  const pinia = createPinia()
  setActivePinia(pinia)
  useGlobalStore().conf = { all_custom_tags: [{ id: 9, name: 'like', type: 'custom', count: 0 }] }
  return mount(MatchedImageGrid, {
    props: { tabIdx: 1, paneIdx: 0, id: '7', selectedTagIds },
    global: { plugins: [pinia] },
  })
}
/** The names the grid lists (its result view is reachable through the test wrapper). */
const shown = (w: ReturnType<typeof mountGrid>) =>
  (w.vm as unknown as { view: { images: { value: FileEntry[] } } }).view.images.value.map((f) => f.name)

beforeEach(() => {
  vi.resetAllMocks()
  api.countImagesByTags.mockResolvedValue(0)
})

describe('MatchedImageGrid', () => {
  it('a new query abandons the page of the old one: its late answer never enters the list', async () => {
    let answerOld!: (p: db.FilePage) => void
    api.matchImagesByTags.mockImplementation((q) =>
      q.and_tags[0] === 1 ? new Promise((r) => (answerOld = r)) : Promise.resolve(page(['new.png'])),
    )
    const w = mountGrid(query([1]))
    await flushPromises()
    expect(api.matchImagesByTags).toHaveBeenCalledTimes(1)
    await w.setProps({ selectedTagIds: query([2]) })
    await vi.waitFor(() => expect(shown(w)).toEqual(['new.png']))
    answerOld(page(['old.png']))
    await flushPromises()
    expect(shown(w)).toEqual(['new.png'])
    expect(api.matchImagesByTags.mock.calls.map(([q, cursor]) => [q.and_tags, cursor])).toEqual([
      [[1], ''],
      [[2], ''],
    ])
    w.unmount()
  })

  it.each([
    ['one tag over the whole index', query([5]), true],
    ['one tag, blank scope', query([5], '  \n'), true],
    ['one tag within a scope', query([5], '/pics'), false],
    ['two tags', query([5, 6]), false],
    ['one custom tag', query([9]), false],
  ])('found nothing with %s: says so, rebuild offered %s', async (_, q, offered) => {
    api.matchImagesByTags.mockResolvedValue(page([]))
    const w = mountGrid(q)
    await vi.waitFor(() => expect(api.matchImagesByTags).toHaveBeenCalled())
    await flushPromises()
    expect(w.find('.no-results').exists()).toBe(true)
    expect(w.find('.rebuild').exists()).toBe(offered)
    w.unmount()
  })

  it('a failing search is sent once, not again by the list filling itself', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    api.matchImagesByTags.mockRejectedValue(new Error('reported'))
    const w = mountGrid(query([5]))
    await flushPromises()
    // Well past the list's scroll debounce and fill steps.
    await vi.advanceTimersByTimeAsync(2000)
    expect(api.matchImagesByTags).toHaveBeenCalledTimes(1)
    w.unmount()
    vi.useRealTimers()
  })

  it('the header gives the query in words and the total the server counted', async () => {
    api.matchImagesByTags.mockResolvedValue(page(['a.png'], true))
    api.countImagesByTags.mockResolvedValue(1234)
    const w = mountGrid({ and_tags: [9], or_tags: [], not_tags: [77], folder_paths_str: '/pics' })
    await flushPromises()
    expect(w.find('.result-header .query').text()).toBe('Exact Match: #9 · Exclude: #77 · in /pics')
    expect(w.find('.result-header .total').text()).toBe('Pictures: 1,234')
    w.unmount()
  })
})
