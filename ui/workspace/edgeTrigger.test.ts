import { beforeEach, describe, expect, it } from 'vitest'
import { createApp, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { useGlobalStore } from '@/store/useGlobalStore'
import edgeTrigger from './edgeTrigger.vue'

function dragEvent(type: string, text: string, clientX = 0) {
  const data = new Map([['text', text]])
  const e = new Event(type, { bubbles: true, cancelable: true }) as DragEvent
  Object.defineProperty(e, 'dataTransfer', { value: { getData: (k: string) => data.get(k) ?? '' } })
  Object.defineProperty(e, 'clientX', { value: clientX })
  return e
}

let store: ReturnType<typeof useGlobalStore>
beforeEach(() => {
  const pinia = createPinia()
  createApp({}).use(pinia)
  setActivePinia(pinia)
  store = useGlobalStore()
  store.tabList = [
    { id: 'c0', key: 'a', panes: [{ type: 'empty', name: 'a', key: 'a' }, { type: 'empty', name: 'b', key: 'b' }] },
    { id: 'c1', key: 'c', panes: [{ type: 'empty', name: 'c', key: 'c' }] },
  ]
})

const tabPayload = (tabIdx: number, paneIdx: number) => JSON.stringify({ tabIdx, paneIdx, from: 'tab-drag' })
const keys = () => store.tabList.map((t) => t.panes.map((p) => p.key))

describe('edgeTrigger', () => {
  it.each([
    ['a file drop', JSON.stringify({ from: 'file-drag', paths: ['/x'] })],
    ['text that is not JSON', 'hello'],
  ])('lets %s pass untouched', (_name, text) => {
    const wrapper = mount(edgeTrigger, { props: { tabIdx: 1 }, attachTo: document.body })
    let reachedParent = false
    document.body.addEventListener('drop', () => (reachedParent = true), { once: true })
    wrapper.element.dispatchEvent(dragEvent('drop', text))
    expect(reachedParent).toBe(true)
    expect(keys()).toEqual([['a', 'b'], ['c']])
    wrapper.unmount()
  })

  it('moves a dropped tab into its column and stops the event there', () => {
    const wrapper = mount(edgeTrigger, { props: { tabIdx: 1 }, attachTo: document.body })
    store.dragingTab = { tabIdx: 0, paneIdx: 1 }
    let reachedParent = false
    document.body.addEventListener('drop', () => (reachedParent = true), { once: true })
    wrapper.element.dispatchEvent(dragEvent('drop', tabPayload(0, 1)))
    expect(reachedParent).toBe(false)
    expect(keys()).toEqual([['a'], ['c', 'b']])
    expect(store.tabList[1].key).toBe('b')
    expect(store.dragingTab).toBeUndefined()
    wrapper.unmount()
  })

  it('brings the right strip forward while a tab is dragged over it, and opens a column there', async () => {
    const wrapper = mount(edgeTrigger, { props: { tabIdx: 0 }, attachTo: document.body })
    wrapper.element.getBoundingClientRect = () => ({ left: 0, right: 500, width: 500, top: 0, bottom: 400, height: 400, x: 0, y: 0, toJSON: () => '' })
    const strip = wrapper.get('[data-drop-zone="add-right"]')
    wrapper.element.dispatchEvent(dragEvent('dragover', '', 480))
    await nextTick()
    expect(strip.classes()).not.toContain('active')
    store.dragingTab = { tabIdx: 0, paneIdx: 1 }
    wrapper.element.dispatchEvent(dragEvent('dragover', '', 480))
    await nextTick()
    expect(strip.classes()).toContain('active')
    wrapper.element.dispatchEvent(dragEvent('dragover', '', 300))
    await nextTick()
    expect(strip.classes()).not.toContain('active')
    expect(wrapper.find('.area-tint').exists()).toBe(true)
    strip.element.dispatchEvent(dragEvent('drop', tabPayload(0, 1), 480))
    expect(keys()).toEqual([['a'], ['b'], ['c']])
    wrapper.unmount()
  })
})
