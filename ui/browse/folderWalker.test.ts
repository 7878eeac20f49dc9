import { describe, expect, it } from 'vitest'
import type { FileEntry } from '@/core/types'
import { FolderWalker } from './folderWalker'

// A tree as folder -> entries; names starting with "d" are folders. All share one time, so
// created-time sorting keeps the listing order (folders first).
function entry(folder: string, name: string): FileEntry {
  const fullpath = `${folder}/${name}`
  const t = '2024-01-01 00:00:00'
  return { name, fullpath, type: name.startsWith('d') ? 'dir' : 'file', date: t, created_time: t, bytes: 1, size: '1 B' }
}

function fakeTree(tree: Record<string, string[]>) {
  const listed: string[] = []
  const list = async (path: string) => {
    listed.push(path)
    return (tree[path] ?? []).map((n) => entry(path, n))
  }
  return { list, listed }
}

const names = (w: FolderWalker) => w.images.map((f) => f.fullpath.replace('/r/', ''))

describe('FolderWalker', () => {
  it('walks depth first, lazily, one folder per step, subfolder media before the folder own', async () => {
    const { list, listed } = fakeTree({
      '/r': ['d1', 'd2', 'r.png', 'notes.txt'],
      '/r/d1': ['d11', 'a.png', 'v.mp4'],
      '/r/d1/d11': ['e.jpg'],
      '/r/d2': ['b.png'],
    })
    const w = new FolderWalker('/r', list)
    await w.ready
    expect(listed).toEqual(['/r'])
    expect(names(w)).toEqual(['r.png'])

    const steps: string[] = []
    while (!w.isCompleted) steps.push((await w.next())!.info.fullpath)
    expect(steps).toEqual(['/r/d1', '/r/d1/d11', '/r/d2'])
    expect(names(w)).toEqual(['d1/d11/e.jpg', 'd1/a.png', 'd1/v.mp4', 'd2/b.png', 'r.png'])
    expect(await w.next()).toBeUndefined()
  })

  it('drops a listing of the old tree that finishes after a reset', async () => {
    let releaseOld: () => void = () => {}
    let calls = 0
    const list = async (path: string) => {
      calls++
      if (calls === 1) await new Promise<void>((r) => (releaseOld = r))
      return path === '/r' ? [entry('/r', calls === 1 ? 'dOld' : 'dNew'), entry('/r', 'x.png')] : []
    }
    const w = new FolderWalker('/r', list)
    await w.reset()
    releaseOld()
    await w.ready
    expect(w.execQueue.map((n) => n.info.name)).toEqual(['dNew'])
    expect(w.root.children.map((n) => n.info.name)).toEqual(['dNew', 'x.png'])
  })

  it('completes with an empty list over folders without media', async () => {
    const { list } = fakeTree({ '/r': ['d1'], '/r/d1': ['d2', 'a.txt'], '/r/d1/d2': [] })
    const w = new FolderWalker('/r', list)
    await w.ready
    while (await w.next());
    expect(w.isCompleted).toBe(true)
    expect(w.images).toEqual([])
  })
})
