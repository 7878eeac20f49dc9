import { describe, expect, it } from 'vitest'
import { fileUri, fileUriList } from './fileDragging'

describe('file URIs a drag offers to other programs', () => {
  it.each([
    ['/pics/a.png', 'file:///pics/a.png'],
    ['/my pics/#1 100%.png', 'file:///my%20pics/%231%20100%25.png'],
    ['/写真/ü.webp', 'file:///%E5%86%99%E7%9C%9F/%C3%BC.webp'],
    ['C:/sd/out/x.png', 'file:///C:/sd/out/x.png'],
    ['D:\\sd\\out\\y z.png', 'file:///D:/sd/out/y%20z.png'],
  ])('%s -> %s', (path, uri) => {
    expect(fileUri(path)).toBe(uri)
  })

  it('lists the files of a drag, one per line, and leaves folders out', () => {
    const entries = [
      { fullpath: '/a/1.png', type: 'file' },
      { fullpath: '/a/sub', type: 'dir' },
      { fullpath: '/a/2.png', type: 'file' },
    ] as const
    expect(fileUriList([...entries])).toBe('file:///a/1.png\r\nfile:///a/2.png')
    expect(fileUriList([{ fullpath: '/a/sub', type: 'dir' }])).toBe('')
  })
})
