import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { loadWithRetry } from './loadWithRetry'

describe('loadWithRetry', () => {
  it('a view whose code fails to load says so with Retry, which loads it again with the same props', async () => {
    const View = defineComponent({ props: { label: { type: String, default: '' } }, setup: (p) => () => h('p', { class: 'view' }, p.label) })
    const loader = vi.fn().mockRejectedValueOnce(new Error('Failed to fetch dynamically imported module')).mockResolvedValue(View)
    const Pane = loadWithRetry(loader)
    const w = mount(Pane, { props: { label: 'loaded' } })
    await flushPromises()
    expect(w.text()).toContain('This pane could not be loaded.')
    await w.find('.retry').trigger('click')
    await flushPromises()
    expect(w.text()).toBe('loaded')
    expect(w.find('.retry').exists()).toBe(false)
    expect(loader).toHaveBeenCalledTimes(2)
  })
})
