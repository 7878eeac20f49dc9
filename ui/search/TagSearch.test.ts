import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { Tag } from '@/core/types'
import { useGlobalStore } from '@/store/useGlobalStore'
import * as db from './db'
import TagSearch from './TagSearch.vue'

vi.mock('./db', () => ({
  getBasicInfo: vi.fn(),
  getExpiredDirs: vi.fn(),
  getUpdateProgress: vi.fn(),
  updateImageData: vi.fn(),
  addCustomTag: vi.fn(),
  removeCustomTag: vi.fn(),
}))
const messages = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn(), info: vi.fn(), warning: vi.fn() }))
const dialog = vi.hoisted(() => ({ warning: vi.fn() }))
vi.mock('@/core/feedback', () => ({ useFeedback: () => ({ message: messages, dialog }) }))
const api = vi.mocked(db)

const like: Tag = { id: 1, name: 'like', type: 'custom', count: 3 }
const fox: Tag = { id: 2, name: 'fox', type: 'pos', count: 9 }
const keep: Tag = { id: 3, name: 'keep', type: 'custom', count: 1 }

async function mountView(custom: Tag[] = [like]) {
  const pinia = createPinia()
  setActivePinia(pinia)
  const store = useGlobalStore()
  store.conf = { all_custom_tags: [...custom] }
  api.getBasicInfo.mockResolvedValue({ img_count: 4, expired: false, tags: [...custom, fox] })
  const w = mount(TagSearch, { props: { tabIdx: 0, paneIdx: 0 }, global: { plugins: [pinia] } })
  await flushPromises()
  return { w, store }
}

async function submit(w: Awaited<ReturnType<typeof mountView>>['w'], name: string) {
  await w.find('.group[data-type="custom"] .add-chip').trigger('click')
  await w.find('.new-tag-name input').setValue(name)
  await w.find('.add-submit').trigger('click')
  await flushPromises()
}

const chipTitles = (w: Awaited<ReturnType<typeof mountView>>['w'], type: string) =>
  w.findAll(`.group[data-type="${type}"] .chip:not(.add-chip)`).map((c) => c.attributes('title'))

beforeEach(() => {
  vi.resetAllMocks()
})

describe('TagSearch custom tags', () => {
  it.each([
    ['a new name', { id: 9, name: 'keep', type: 'custom', count: 0 }, [], ['like', 'keep'], ['like', 'keep']],
    ['an existing custom tag', like, ['Already exists'], ['like'], ['like']],
    ['a listed tag of another type', fox, ['Already exists in other type', 'Already exists'], ['like'], ['like']],
    // Shown in its own group, but kept out of the menus' custom-tag list.
    ['an unlisted tag of another type', { id: 5, name: 'wolf', type: 'pos', count: 1 }, ['Already exists in other type'], ['like'], ['like']],
  ])('submitting %s', async (_, answer, errors, customChips, menuTags) => {
    const { w, store } = await mountView()
    api.addCustomTag.mockResolvedValue(answer as Tag)
    await submit(w, answer.name)
    expect(api.addCustomTag).toHaveBeenCalledWith(answer.name)
    expect(messages.error.mock.calls.map(([text]) => text)).toEqual(errors)
    expect(chipTitles(w, 'custom')).toEqual(customChips)
    expect(store.conf?.all_custom_tags?.map((t) => t.name)).toEqual(menuTags)
    // The add control is left either way.
    expect(w.find('.new-tag-name').exists()).toBe(false)
    w.unmount()
  })

  it('an empty field leaves the add mode without a request; a failed request keeps the typed name', async () => {
    const { w } = await mountView()
    await submit(w, '')
    expect(api.addCustomTag).not.toHaveBeenCalled()
    expect(w.find('.add-chip').text()).toContain('Add')
    api.addCustomTag.mockRejectedValue(new Error('reported'))
    await submit(w, 'bad')
    expect((w.find('.new-tag-name input').element as HTMLInputElement).value).toBe('bad')
    w.unmount()
  })
})

describe('TagSearch removing a custom tag', () => {
  type DialogOptions = { onPositiveClick: () => Promise<boolean> }
  const reactiveDialog = () => {
    const d = { loading: false }
    dialog.warning.mockImplementation(() => d)
    return d
  }

  it('"like" has no remove control wherever it sorts; OK removes the tag from the view, the menus and the query, a failure keeps all', async () => {
    // "keep" carries more pictures, so "like" is not the group's first chip.
    const popular = { ...keep, count: 7 }
    const { w, store } = await mountView([like, popular])
    expect(chipTitles(w, 'custom')).toEqual(['keep', 'like'])
    const chips = w.findAll('.group[data-type="custom"] .chip:not(.add-chip)')
    expect(chips.map((c) => c.find('.remove').exists())).toEqual([true, false])
    await chips[0].trigger('click')
    expect(w.find('.chip.selected').attributes('data-kind')).toBe('and')
    reactiveDialog()
    await chips[0].find('.remove').trigger('click')
    // The click on the control neither selects nor deselects the chip.
    expect(w.findAll('.chip.selected')).toHaveLength(1)
    const options = dialog.warning.mock.calls[0][0] as DialogOptions

    api.removeCustomTag.mockRejectedValueOnce(new Error('reported'))
    expect(await options.onPositiveClick()).toBe(false)
    expect(w.findAll('.chip.selected')).toHaveLength(1)

    api.removeCustomTag.mockResolvedValueOnce(undefined)
    expect(await options.onPositiveClick()).toBe(true)
    await flushPromises()
    expect(api.removeCustomTag).toHaveBeenLastCalledWith(3)
    expect(chipTitles(w, 'custom')).toEqual(['like'])
    expect(store.conf?.all_custom_tags?.map((t) => t.name)).toEqual(['like'])
    expect(w.findAll('.chip.selected')).toHaveLength(0)
    expect(w.find('.and-tags .picked').exists()).toBe(false)
    expect(messages.success).not.toHaveBeenCalled()
    w.unmount()
  })
})
