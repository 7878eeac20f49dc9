import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import type { FileEntry } from '@/core/types'
import { eventBus } from '@/store/eventBus'
import { createFilesLoader, type FilesPage } from './cursorListLoader'
import { useSearchResultView } from './useSearchResultView'

const file = (n: string): FileEntry => ({ name: n, fullpath: `/r/${n}`, type: 'file', date: '', created_time: '', bytes: 0, size: '' })
const pages: Record<string, FilesPage> = {
  '': { files: [file('a.png'), file('b.png')], cursor: { has_next: true, next_cursor: '2' } },
  '2': { files: [file('c.png')], cursor: { has_next: true, next_cursor: '3' } },
  '3': { files: [file('d.png')], cursor: { has_next: false } },
}

function mountView() {
  let view!: ReturnType<typeof useSearchResultView>
  const Host = defineComponent({
    setup() {
      view = useSearchResultView(createFilesLoader(async (c) => pages[c]))
      return () => h('div')
    },
  })
  const wrapper = mount(Host, { global: { plugins: [createPinia()] } })
  return { view, wrapper }
}

const names = (files: FileEntry[]) => files.map((f) => f.name)

describe('useSearchResultView', () => {
  it('fills a short result list page by page until the last page', async () => {
    vi.useFakeTimers()
    const { view, wrapper } = mountView()
    view.onScroll()
    await vi.runAllTimersAsync()
    vi.useRealTimers()
    expect(names(view.images.value)).toEqual(['a.png', 'b.png', 'c.png', 'd.png'])
    expect(view.iter.load.value).toBe(true)
    wrapper.unmount()
  })

  it('hides removed files whatever location the removal names, drops the selection, and stops listening when gone', async () => {
    const { view, wrapper } = mountView()
    await view.iter.next()
    view.multiSelectedIdxs.value = [0, 1]
    eventBus.emit('removeFiles', { paths: ['/r/b.png'], loc: '/somewhere/else' })
    await nextTick()
    expect(names(view.images.value)).toEqual(['a.png'])
    // Indices shift with the removal, so the selection goes rather than name other files.
    expect(view.multiSelectedIdxs.value).toEqual([])
    wrapper.unmount()
    eventBus.emit('removeFiles', { paths: ['/r/a.png'], loc: '' })
    expect(names(view.images.value)).toEqual(['a.png'])
  })
})
