import { describe, expect, it } from 'vitest'
import type { FileEntry } from '@/core/types'
import {
  createFilesLoader,
  kConcurrentIterationError,
  kMergeNeedsListError,
  useCursorListLoader,
  type FilesPage,
} from './cursorListLoader'

const file = (n: string): FileEntry => ({ name: n, fullpath: `/x/${n}`, type: 'file', date: '', created_time: '', bytes: 0, size: '' })

// Pages keyed by cursor; the last page has no next.
const pages: Record<string, FilesPage> = {
  '': { files: [file('a'), file('b')], cursor: { has_next: true, next_cursor: 'c2' } },
  c2: { files: [file('c')], cursor: { has_next: true, next_cursor: '', next: 'c3' } },
  c3: { files: [file('d')], cursor: { has_next: false } },
}

function deferredFetch() {
  const calls: { cursor: string; resolve: (p: FilesPage) => void }[] = []
  const fetch = (cursor: string) => new Promise<FilesPage>((resolve) => calls.push({ cursor, resolve }))
  return { fetch, calls }
}

const paths = (l: { res: { value?: FileEntry[] } }) => (l.res.value ?? []).map((f) => f.name)

describe('useCursorListLoader', () => {
  it('merges pages in order, follows next_cursor or next, and stops at has_next false', async () => {
    const cursors: string[] = []
    const loader = createFilesLoader(async (c) => (cursors.push(c), pages[c]))
    const results: boolean[] = []
    for (let i = 0; i < 4; i++) results.push(await loader.next())
    expect(results).toEqual([true, true, true, false])
    expect(cursors).toEqual(['', 'c2', 'c3'])
    expect(paths(loader)).toEqual(['a', 'b', 'c', 'd'])
    expect(loader.load.value).toBe(true)

    // An earlier cursor fetches again without touching the stack or completeness.
    expect(await loader.next(1)).toBe(true)
    expect(loader.cursorStack.value).toEqual(['', 'c2', 'c3'])
    expect(loader.load.value).toBe(true)

    await loader.reset({ refetch: true })
    expect(paths(loader)).toEqual(['a', 'b'])
    expect(loader.load.value).toBe(false)
  })

  it('iterates until the last page', async () => {
    const loader = createFilesLoader(async (c) => pages[c])
    const lengths: number[] = []
    for await (const res of loader) lengths.push(res!.length)
    expect(lengths).toEqual([2, 3, 4])
  })

  it('refuses a second request and a second iteration while one runs', async () => {
    const { fetch, calls } = deferredFetch()
    const loader = createFilesLoader(fetch)
    const first = loader.next()
    expect(loader.loading.value).toBe(true)
    expect(await loader.next()).toBe(false)
    await expect(loader[Symbol.asyncIterator]().next()).rejects.toThrow(kConcurrentIterationError)
    await expect(loader.reset()).rejects.toThrow()
    calls[0].resolve(pages[''])
    expect(await first).toBe(true)
    expect(loader.loading.value).toBe(false)
  })

  it('ignores the late result of an aborted request, so an old search never overwrites a new one', async () => {
    const { fetch, calls } = deferredFetch()
    const loader = createFilesLoader(fetch)
    const old = loader.next()
    await loader.reset({ force: true })
    const fresh = loader.next()
    calls[1].resolve(pages.c3)
    expect(await fresh).toBe(true)
    calls[0].resolve(pages[''])
    expect(await old).toBe(false)
    expect(paths(loader)).toEqual(['d'])
    expect(loader.loading.value).toBe(false)
  })

  it('fails to merge data that is not a list and leaves loading cleared', async () => {
    const loader = useCursorListLoader(async () => ({ cursor: { has_next: false }, n: 1 }), (p) => p.n, {
      dataUpdateStrategy: 'merge',
    })
    await expect(loader.next()).rejects.toThrow(kMergeNeedsListError)
    expect(loader.loading.value).toBe(false)
  })
})
