import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import type { FileEntry } from '@/core/types'
import * as db from './db'
import SubstrSearch from './SubstrSearch.vue'

vi.mock('./db', () => ({
  getBasicInfo: vi.fn(),
  getExpiredDirs: vi.fn(),
  getUpdateProgress: vi.fn(),
  updateImageData: vi.fn(),
  searchBySubstr: vi.fn(),
  countSubstrMatches: vi.fn(),
}))
const messages = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn(), info: vi.fn(), warning: vi.fn() }))
// Cells would fetch their thumbnails; none is served here.
vi.mock('@/browse/thumbnailLoader', () => ({
  kThumbnailDwellMs: 0,
  thumbnailLoader: { load: () => new Promise(() => {}) },
  isAbortError: () => false,
}))
vi.mock('@/core/feedback', () => ({ useFeedback: () => ({ message: messages, dialog: {} }) }))
const api = vi.mocked(db)

const file = (name: string): FileEntry => ({ name, fullpath: `/r/${name}`, type: 'file', date: '', created_time: '', bytes: 0, size: '' })

async function mountView(searchScope?: string) {
  api.getBasicInfo.mockResolvedValue({ img_count: 3, expired: false, tags: [] })
  const w = mount(SubstrSearch, { props: { tabIdx: 0, paneIdx: 0, searchScope }, global: { plugins: [createPinia()] } })
  await flushPromises()
  return w
}

beforeEach(() => {
  vi.resetAllMocks()
  api.countSubstrMatches.mockResolvedValue(0)
})
const params = (p: Partial<db.SubstrSearchParams>) => expect.objectContaining(p)

describe('SubstrSearch', () => {
  it('Enter searches even with an empty text and scope, while the button is disabled; nothing found is said in the pane', async () => {
    api.searchBySubstr.mockResolvedValue({ files: [], cursor: { has_next: false } })
    const w = await mountView()
    vi.useFakeTimers()
    expect(w.find('.index-btn').attributes('disabled')).toBeDefined()
    await w.find('.search-text input').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(api.searchBySubstr).toHaveBeenCalledWith(params({ text: '', regex: false, scope: '' }), '')
    expect(w.find('.no-results').text()).toBe('Nothing was found')
    vi.useRealTimers()
    w.unmount()
  })

  it('the text is sent without its surrounding spaces, with the letter-case option and the part to look in', async () => {
    api.searchBySubstr.mockResolvedValue({ files: [file('a.png')], cursor: { has_next: false } })
    api.countSubstrMatches.mockResolvedValue(220)
    const w = await mountView()
    await w.find('.search-text input').setValue(' red fox ')
    await w.find('.case-toggle').trigger('click')
    await w.find('.search-text input').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    const sent = params({ text: 'red fox', regex: false, caseSensitive: true, searchIn: 'everything' })
    expect(api.searchBySubstr).toHaveBeenCalledWith(sent, '')
    expect(api.countSubstrMatches).toHaveBeenCalledWith(sent)
    expect(w.find('.result-header .query').text()).toBe('"red fox" · letter case must match')
    expect(w.find('.result-header .total').text()).toBe('Pictures: 220')
    w.unmount()
  })

  it('opened with a scope, it searches that scope at once with an empty text, the flag off', async () => {
    api.searchBySubstr.mockResolvedValue({ files: [file('a.png')], cursor: { has_next: false } })
    const w = await mountView('/pics/x')
    await vi.waitFor(() => expect(api.searchBySubstr).toHaveBeenCalledWith(params({ text: '', regex: false, scope: '/pics/x' }), ''))
    expect(w.find('.index-btn').attributes('disabled')).toBeUndefined()
    expect(messages.info).not.toHaveBeenCalled()
    w.unmount()
  })

  it('a failed first page is asked for once and leaves the list empty without the nothing-found message; a search while a page loads is refused', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const w = await mountView()
    api.searchBySubstr.mockRejectedValueOnce(new Error('reported'))
    await w.find('.search-text input').setValue('[')
    await w.find('.regex-toggle').trigger('click')
    await w.find('.search-text input').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(api.searchBySubstr).toHaveBeenLastCalledWith(params({ text: '[', regex: true, scope: '' }), '')
    // The list fills itself after a short pause; it must not ask again for the failed page.
    await vi.advanceTimersByTimeAsync(2000)
    expect(api.searchBySubstr).toHaveBeenCalledTimes(1)
    expect(w.find('.no-results').exists()).toBe(false)

    api.searchBySubstr.mockReturnValueOnce(new Promise(() => {}))
    await w.find('.search-text input').trigger('keydown', { key: 'Enter' })
    await w.find('.search-text input').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(api.searchBySubstr).toHaveBeenCalledTimes(2)
    w.unmount()
    vi.useRealTimers()
  })
})
