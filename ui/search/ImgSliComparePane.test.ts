import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import type { FileEntry } from '@/core/types'
import ImgSliComparePane from './ImgSliComparePane.vue'
import ImgSliSide from './ImgSliSide.vue'

const entry = (name: string): FileEntry => ({ name, fullpath: `/p/${name}`, type: 'file', date: '', created_time: '', bytes: 0, size: '' })

/** Pictures the fake loader knows, by file name: [width, height]; others fail to load. */
const sizes: Record<string, [number, number]> = { 'wide.png': [1600, 800], 'tall.png': [600, 1600] }
const loads: FakeImage[] = []
class FakeImage {
  onload: (() => void) | null = null
  onerror: (() => void) | null = null
  naturalWidth = 0
  naturalHeight = 0
  src = ''
  constructor() {
    loads.push(this)
  }
  /** Finishes the load the way the browser would. */
  settle() {
    const name = decodeURIComponent(this.src).match(/[^/]+\.png/)?.[0] ?? ''
    const size = sizes[name]
    if (!size) return this.onerror?.()
    ;[this.naturalWidth, this.naturalHeight] = size
    this.onload?.()
  }
}

beforeEach(() => {
  loads.length = 0
  vi.stubGlobal('Image', FakeImage)
  // The page is 2000 x 800, the comparison's own box 1000 x 800 (a half-width pane): a 2:1
  // picture is fitted by width, as the box and not the page decides.
  vi.spyOn(document.body, 'clientWidth', 'get').mockReturnValue(2000)
  vi.spyOn(document.body, 'clientHeight', 'get').mockReturnValue(800)
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(private readonly report: (entries: unknown[]) => void) {}
      observe(target: Element) {
        const box = { inlineSize: 1000, blockSize: 800 }
        this.report([{ target, contentRect: { width: 1000, height: 800 }, contentBoxSize: [box], borderBoxSize: [box] }])
      }
      unobserve() {}
      disconnect() {}
    },
  )
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

const edges = (w: ReturnType<typeof mount>) => w.findAllComponents(ImgSliSide).map((s) => s.props('maxEdge'))

describe('ImgSliComparePane fitting', () => {
  it('decides by the left picture, fitted by height until it loads, again on every change of the left side', async () => {
    const w = mount(ImgSliComparePane, { props: { left: entry('wide.png'), right: entry('tall.png') } })
    expect(edges(w)).toEqual(['height', 'height'])
    loads.at(-1)!.settle()
    await nextTick()
    expect(edges(w)).toEqual(['width', 'width'])

    await w.setProps({ left: entry('tall.png') })
    expect(edges(w)).toEqual(['height', 'height'])
    loads.at(-1)!.settle()
    await nextTick()
    expect(edges(w)).toEqual(['height', 'height'])

    // A picture that fails to load stays fitted by height; a late answer of an older one is dropped.
    await w.setProps({ left: entry('wide.png') })
    const older = loads.at(-1)!
    await w.setProps({ left: entry('broken.png') })
    older.settle()
    loads.at(-1)!.settle()
    await nextTick()
    expect(edges(w)).toEqual(['height', 'height'])

    await w.setProps({ left: undefined })
    expect(edges(w)).toEqual(['width', 'width'])
    expect(loads).toHaveLength(4)
    w.unmount()
  })
})

describe('ImgSliComparePane divider and labels', () => {
  it('labels each side with its file name and moves the divider with the arrow keys, within the box', async () => {
    const w = mount(ImgSliComparePane, { props: { left: entry('wide.png'), right: entry('tall.png') } })
    expect(w.find('.label.left').text()).toBe('wide.png')
    expect(w.find('.label.right').text()).toBe('tall.png')
    const percent = () => w.findAllComponents(ImgSliSide)[0].props('percent')
    await w.trigger('keydown', { key: 'ArrowLeft' })
    expect(percent()).toBe(48)
    await w.trigger('keydown', { key: 'ArrowRight', shiftKey: true })
    expect(percent()).toBe(58)
    for (let i = 0; i < 10; i++) await w.trigger('keydown', { key: 'ArrowRight', shiftKey: true })
    expect(percent()).toBe(100)
    expect(w.attributes('aria-valuenow')).toBe('100')
    w.unmount()
  })
})
