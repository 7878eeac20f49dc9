import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import type { Tag } from '@/core/types'
import TagChips from './TagChips.vue'
import type { ChipKind } from './tagRules'

const tags = (n: number): Tag[] => Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `word ${i}`, type: 'pos', count: n - i }))

describe('TagChips', () => {
  it('a long group opens collapsed with the chosen chips kept in sight, and "show all" never draws every chip', async () => {
    const kinds = new Map<number, ChipKind>([[5000, 'not']])
    const w = mount(TagChips, { props: { tags: tags(60_000), kinds, removable: false } })
    expect(w.findAll('.chip')).toHaveLength(31)
    expect(w.find('.chip.kind-not').attributes('data-tag-id')).toBe('5000')
    expect(w.find('.show-all').text()).toBe('Show all 60,000')
    await w.find('.show-all').trigger('click')
    expect(w.find('[data-virtual]').exists()).toBe(true)
    expect(w.findAll('.chip').length).toBeLessThan(500)
    expect(w.find('.show-all').text()).toBe('Show fewer')
  })

  it('a short group shows every chip without the control', () => {
    const w = mount(TagChips, { props: { tags: tags(12), kinds: new Map(), removable: false } })
    expect(w.findAll('.chip')).toHaveLength(12)
    expect(w.find('.show-all').exists()).toBe(false)
  })
})
