import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { NSelect, type SelectOption } from 'naive-ui'
import type { Tag } from '@/core/types'
import * as db from './db'
import TagPicker from './TagPicker.vue'

vi.mock('./db', () => ({ searchTags: vi.fn() }))
const api = vi.mocked(db)

const fox: Tag = { id: 1, name: 'fox', type: 'pos', count: 9 }
const wolf: Tag = { id: 2, name: 'wolf', type: 'pos', count: 1 }

afterEach(() => {
  vi.useRealTimers()
  vi.resetAllMocks()
})

async function typeInto(remote: boolean, text: string) {
  vi.useFakeTimers()
  api.searchTags.mockResolvedValue({ tags: [wolf], total: 1 })
  const w = mount(TagPicker, { props: { tags: [fox], placeholder: '', kind: 'or', remote, value: [] } })
  w.findComponent(NSelect).vm.$emit('search', text)
  await vi.advanceTimersByTimeAsync(500)
  await flushPromises()
  const labels = (w.findComponent(NSelect).props('options') as SelectOption[]).map((o) => o.label)
  return { w, labels }
}

describe('TagPicker', () => {
  it('with a limited tag list, finds a tag the list lacks through the server', async () => {
    const { labels } = await typeInto(true, 'wol')
    expect(api.searchTags).toHaveBeenCalledExactlyOnceWith('wol')
    expect(labels).toEqual(['[pos] wolf'])
  })

  it('with the full list, filters it without asking the server', async () => {
    const { labels } = await typeInto(false, 'fo')
    expect(api.searchTags).not.toHaveBeenCalled()
    expect(labels).toEqual(['[pos] fox'])
  })
})
