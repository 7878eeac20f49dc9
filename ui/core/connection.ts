// Whether the server answers. A call that cannot reach it marks the connection lost: one banner
// stands for every failing call (instead of a message per call), and the server is asked again
// with growing pauses until it answers; any answer, to that probe or to a call, ends it.
import { shallowRef } from 'vue'

/** True while the server does not answer. */
export const connectionLost = shallowRef(false)

/** Pauses between probes while the server does not answer: from 1 s, doubling, at most 30 s. */
export const kFirstRetryMs = 1000
export const kMaxRetryMs = 30_000

type Probe = () => Promise<boolean>
let probe: Probe = async () => false
let timer: ReturnType<typeof setTimeout> | undefined
let pause = kFirstRetryMs

/** How the server is asked whether it answers (the API client sets it). */
export function setConnectionProbe(p: Probe): void {
  probe = p
}

function schedule() {
  clearTimeout(timer)
  timer = setTimeout(async () => {
    let answered = false
    try {
      answered = await probe()
    } catch {
      answered = false
    }
    if (!connectionLost.value) return
    if (answered) noteServerAnswered()
    else {
      pause = Math.min(pause * 2, kMaxRetryMs)
      schedule()
    }
  }, pause)
}

/** A call could not reach the server. Returns true when this is news (the banner just came up). */
export function noteServerUnreachable(): boolean {
  if (connectionLost.value) return false
  connectionLost.value = true
  pause = kFirstRetryMs
  schedule()
  return true
}

/** The server answered (anything, errors included). */
export function noteServerAnswered(): void {
  if (!connectionLost.value) return
  connectionLost.value = false
  clearTimeout(timer)
  timer = undefined
}

let checking: Promise<void> | undefined

/**
 * Asks the server at once whether it answers (something else failed to load from it). Many
 * failures at once (a grid of thumbnails) share one question, and none is asked while the
 * banner's own retries are running.
 */
export function checkConnection(): Promise<void> {
  if (connectionLost.value) return Promise.resolve()
  checking ??= (async () => {
    let answered = false
    try {
      answered = await probe()
    } catch {
      answered = false
    }
    if (!answered) noteServerUnreachable()
  })().finally(() => (checking = undefined))
  return checking
}

/** Ask now instead of after the current pause (the window came back to the front). */
export function retryConnectionNow(): void {
  if (!connectionLost.value) return
  pause = 0
  schedule()
  pause = kFirstRetryMs
}
