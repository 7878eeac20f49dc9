import { describe, expect, it } from 'vitest'
import { createThumbnailLoader, isAbortError } from './thumbnailLoader'

/** A fetch whose answers the test releases by URL; it records every started and aborted URL. */
function controlledFetch() {
  const started: string[] = []
  const aborted: string[] = []
  const release = new Map<string, () => void>()
  const fetchBlob = (url: string, signal: AbortSignal) =>
    new Promise<Blob>((resolve, reject) => {
      started.push(url)
      release.set(url, () => resolve(new Blob([url])))
      signal.addEventListener('abort', () => {
        aborted.push(url)
        reject(new DOMException('aborted', 'AbortError'))
      })
    })
  return { fetchBlob, started, aborted, release: (url: string) => release.get(url)!() }
}

const settle = () => new Promise((r) => setTimeout(r, 0))

describe('thumbnail loader', () => {
  it('keeps at most the limit in flight, starts the newest waiting request next, and drops aborted ones', async () => {
    const net = controlledFetch()
    const loader = createThumbnailLoader(net.fetchBlob, 2)
    const controllers = ['a', 'b', 'c', 'd', 'e'].map(() => new AbortController())
    const results = ['a', 'b', 'c', 'd', 'e'].map((u, i) =>
      loader.load(u, controllers[i].signal).then(
        () => 'loaded',
        (e) => (isAbortError(e) ? 'aborted' : 'failed'),
      ),
    )
    expect(net.started).toEqual(['a', 'b'])
    expect(loader.pending()).toEqual({ waiting: 3, inFlight: 2 })

    // Cells that left the view: one waiting (never fetched) and one in flight (aborted).
    controllers[3].abort()
    controllers[0].abort()
    await settle()
    expect(net.aborted).toEqual(['a'])
    // The freed slot goes to the newest request still wanted.
    expect(net.started).toEqual(['a', 'b', 'e'])

    net.release('b')
    await settle()
    expect(net.started).toEqual(['a', 'b', 'e', 'c'])
    net.release('e')
    net.release('c')
    expect(await Promise.all(results)).toEqual(['aborted', 'loaded', 'loaded', 'aborted', 'loaded'])
    expect(loader.pending()).toEqual({ waiting: 0, inFlight: 0 })
  })
})
