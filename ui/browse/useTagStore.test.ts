import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const getImageTags = vi.fn()
vi.mock('./api', () => ({ getImageTags: (paths: string[]) => getImageTags(paths) }))
const { useTagStore } = await import('./useTagStore')

describe('useTagStore', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    getImageTags.mockReset()
  })

  it('asks once per path, also for overlapping look-ups, and refreshes on demand', async () => {
    let release: (v: unknown) => void = () => {}
    getImageTags.mockImplementationOnce(() => new Promise((r) => (release = r)))
    const store = useTagStore()
    const first = store.fetchImageTags(['/a.png', '/b.png'])
    await store.fetchImageTags(['/b.png'])
    release({ '/a.png': [{ id: 1, name: 'cat' }] })
    await first
    expect(getImageTags.mock.calls).toEqual([[['/a.png', '/b.png']]])
    expect(store.tagMap.get('/a.png')).toEqual([{ id: 1, name: 'cat' }])
    expect(store.tagMap.get('/b.png')).toEqual([])

    getImageTags.mockResolvedValueOnce({ '/a.png': [] })
    await store.refreshTags(['/a.png'])
    expect(getImageTags.mock.calls[1]).toEqual([['/a.png']])
    expect(store.tagMap.get('/a.png')).toEqual([])
  })

  it('forgets the paths of a failed request so the next look-up asks again', async () => {
    getImageTags.mockRejectedValueOnce(new Error('down'))
    const store = useTagStore()
    await expect(store.fetchImageTags(['/a.png'])).rejects.toThrow('down')
    expect(store.tagMap.has('/a.png')).toBe(false)
    getImageTags.mockResolvedValueOnce({ '/a.png': [{ id: 2, name: 'dog' }] })
    await store.fetchImageTags(['/a.png'])
    expect(store.tagMap.get('/a.png')).toEqual([{ id: 2, name: 'dog' }])
  })

  it('gives a tag name one colour of the palette', () => {
    const store = useTagStore()
    expect(store.getColor('cat')).toBe('hsl(57.6, 90%, 35%)')
    expect(store.getColor('cat')).toBe(store.getColor('cat'))
  })
})
