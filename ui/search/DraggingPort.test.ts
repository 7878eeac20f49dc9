import { beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { FileEntry } from '@/core/types'
import { buildTransferData } from '@/browse/fileTransfer'
import DraggingPort from './DraggingPort.vue'
import { useImgSliStore } from './useImgSliStore'

const entry = (name: string, type = 'file'): FileEntry => ({ name, fullpath: `/p/${name}`, type, date: '', created_time: '', bytes: 0, size: '' })
const payload = (...names: string[]) => JSON.stringify(buildTransferData(names.map((n) => entry(n, n.includes('.') ? 'file' : 'dir')), '/p'))

function mountPort() {
  const pinia = createPinia()
  setActivePinia(pinia)
  const sli = useImgSliStore()
  const w = mount(DraggingPort, { global: { plugins: [pinia] } })
  return { w, sli }
}

async function drop(w: ReturnType<typeof mountPort>['w'], side: 'left' | 'right', text: string) {
  const dataTransfer = { getData: (kind: string) => (kind === 'text/plain' ? text : '') }
  await w.find(`.drop-area.${side}`).trigger('drop', { dataTransfer })
}

beforeEach(() => setActivePinia(createPinia()))

describe('DraggingPort drops', () => {
  it.each([
    ['a picture', payload('a.png'), 'a.png'],
    ['a selection of pictures: only the dragged one', payload('b.webp', 'c.png', 'd.png'), 'b.webp'],
    ['a folder', payload('folder'), undefined],
    ['a video', payload('clip.mp4'), undefined],
    ['a text file', payload('notes.txt'), undefined],
    ['text that is no file payload', 'hello', undefined],
    ['JSON of another kind', JSON.stringify({ nodes: [entry('x.png')] }), undefined],
  ])('%s', async (_, text, expected) => {
    const { w, sli } = mountPort()
    await drop(w, 'right', text)
    expect(sli.right?.name).toBe(expected)
    expect(sli.left).toBeUndefined()
    w.unmount()
  })

  it('offers Confirm only with both sides set; Close clears both and the start-page flag', async () => {
    const { w, sli } = mountPort()
    sli.opened = true
    await drop(w, 'left', payload('a.png'))
    expect(w.find('.confirm').exists()).toBe(false)
    expect(w.find('.close').exists()).toBe(true)
    await drop(w, 'right', payload('b.png'))
    expect(w.find('.confirm').exists()).toBe(true)
    expect(w.find('.confirm-new-tab').text()).toBe('Confirm(Open in a new tab)')
    await w.find('.close').trigger('click')
    expect([sli.left, sli.right, sli.opened]).toEqual([undefined, undefined, false])
    w.unmount()
  })
})
