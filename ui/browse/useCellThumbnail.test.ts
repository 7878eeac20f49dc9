import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { connectionLost, noteServerAnswered, noteServerUnreachable, setConnectionProbe } from '@/core/connection'
import { useCellThumbnail } from './useCellThumbnail'

const settle = () => new Promise((r) => setTimeout(r, 0))

/** A loader that answers each call with the next outcome: a picture, or a failed fetch. */
function scriptedLoader(outcomes: ('ok' | 'fail')[]) {
  return {
    load: vi.fn(async (url: string) => {
      if (outcomes.shift() === 'ok') return new Blob([url])
      throw new TypeError('Failed to fetch')
    }),
  }
}

/** A cell at `url` in a scope of its own, as a mounted cell would be. */
function cell(url: string, outcomes: ('ok' | 'fail')[]) {
  const loader = scriptedLoader(outcomes)
  const scope = effectScope()
  const thumb = scope.run(() => useCellThumbnail(ref(url), { loader, dwellMs: 0 }))!
  return { ...thumb, loader, scope }
}

async function loseAndRegainConnection() {
  noteServerUnreachable()
  await nextTick()
  noteServerAnswered()
  await nextTick()
  await settle()
}

describe('cell thumbnail', () => {
  afterEach(() => {
    noteServerAnswered()
    setConnectionProbe(async () => false)
  })

  it('a thumbnail that failed while the server was gone is asked for once more when it answers again', async () => {
    // The banner's retries must not answer during the test.
    setConnectionProbe(() => new Promise(() => {}))
    const grey = cell('/thumbnail?path=a', ['fail', 'ok', 'fail'])
    const shown = cell('/thumbnail?path=b', ['ok'])
    await settle()
    expect(grey.failed.value).toBe(true)
    expect(shown.objectUrl.value).not.toBe('')

    await loseAndRegainConnection()
    expect(connectionLost.value).toBe(false)
    expect(grey.failed.value).toBe(false)
    expect(grey.objectUrl.value).not.toBe('')
    expect(grey.loader.load).toHaveBeenCalledTimes(2)
    // A cell that had its picture does not ask again.
    expect(shown.loader.load).toHaveBeenCalledTimes(1)

    // Once per reconnection: a thumbnail that keeps failing is not asked for in a loop.
    const broken = cell('/thumbnail?path=c', ['fail', 'fail', 'fail'])
    await settle()
    await loseAndRegainConnection()
    expect(broken.failed.value).toBe(true)
    expect(broken.loader.load).toHaveBeenCalledTimes(2)

    // A cell that has left the view asks nothing.
    broken.scope.stop()
    await loseAndRegainConnection()
    expect(broken.loader.load).toHaveBeenCalledTimes(2)
    for (const c of [grey, shown]) c.scope.stop()
  })

  it('asks at once while the grid stands still, and only after a dwell for a cell met in a scroll', () => {
    vi.useFakeTimers()
    try {
      let moving = false
      const loader = { load: vi.fn((_url: string) => new Promise<Blob>(() => {})) }
      const scope = effectScope()
      scope.run(() => {
        useCellThumbnail(ref('/thumbnail?path=still'), { loader, dwellMs: 60, moving: () => moving })
        moving = true
        useCellThumbnail(ref('/thumbnail?path=flung'), { loader, dwellMs: 60, moving: () => moving })
      })
      expect(loader.load.mock.calls.map((c) => c[0])).toEqual(['/thumbnail?path=still'])
      vi.advanceTimersByTime(60)
      expect(loader.load.mock.calls.map((c) => c[0])).toEqual(['/thumbnail?path=still', '/thumbnail?path=flung'])
      scope.stop()
    } finally {
      vi.useRealTimers()
    }
  })
})
