// Thumbnail fetching for grid cells: a few requests in flight at a time, the newest request
// first (the cells that just came into view), and a request dropped from the queue or aborted in
// flight as soon as its cell leaves the view. Used by the cells through `thumbnailLoader`
// (useCellThumbnail.ts).
import { checkConnection, noteServerAnswered } from '@/core/connection'

/** Requests in flight at once; the rest wait, so a fling cannot pile up hundreds of requests. */
export const kMaxThumbnailsInFlight = 6
/**
 * How long a cell stays in view before it asks for its thumbnail, in ms: short enough not to be
 * seen, longer than the frame or two a cell lasts in a fling.
 */
export const kThumbnailDwellMs = 60

export type FetchBlob = (url: string, signal: AbortSignal) => Promise<Blob>

interface Job {
  url: string
  signal: AbortSignal
  resolve: (blob: Blob) => void
  reject: (reason: unknown) => void
}

const abortError = () => new DOMException('The thumbnail is no longer needed.', 'AbortError')

export function isAbortError(e: unknown): boolean {
  return e instanceof DOMException && e.name === 'AbortError'
}

const fetchThumbnail: FetchBlob = async (url, signal) => {
  let res: Response
  try {
    res = await fetch(url, { credentials: 'include', signal })
  } catch (e) {
    // No answer at all: the connection banner takes over, and the cell asks again when it clears.
    if (!isAbortError(e)) void checkConnection()
    throw e
  }
  noteServerAnswered()
  if (!res.ok) throw new Error(`thumbnail: HTTP ${res.status}`)
  return res.blob()
}

export function createThumbnailLoader(fetchBlob: FetchBlob = fetchThumbnail, maxInFlight = kMaxThumbnailsInFlight) {
  /** Waiting jobs, the newest last: it is started first. */
  const waiting: Job[] = []
  let inFlight = 0

  function pump() {
    while (inFlight < maxInFlight && waiting.length) {
      const job = waiting.pop()!
      inFlight++
      fetchBlob(job.url, job.signal)
        .then(job.resolve, job.reject)
        .finally(() => {
          inFlight--
          pump()
        })
    }
  }

  /** The thumbnail at `url`; rejects with an AbortError once `signal` aborts, queued or in flight. */
  function load(url: string, signal: AbortSignal): Promise<Blob> {
    if (signal.aborted) return Promise.reject(abortError())
    return new Promise<Blob>((resolve, reject) => {
      const job: Job = { url, signal, resolve, reject }
      signal.addEventListener(
        'abort',
        () => {
          const at = waiting.indexOf(job)
          if (at >= 0) waiting.splice(at, 1)
          reject(abortError())
        },
        { once: true },
      )
      waiting.push(job)
      pump()
    })
  }

  return { load, pending: () => ({ waiting: waiting.length, inFlight }) }
}

/** The loader every grid shares. */
export const thumbnailLoader = createThumbnailLoader()
