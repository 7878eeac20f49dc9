// Small shared utilities: request de-duplication, cancellable tasks, polling, page-wide ids,
// clipboard, downloads and the top-level page's URL. Used throughout the views.
import { reactive } from 'vue'
import { t } from '@/i18n'
import { useFeedback } from '@/core/feedback'

/**
 * Wraps `fn` so that calls made while a run is in progress share that run's result (their
 * arguments are ignored); the next call after it settles starts a new run.
 */
export function singleFlight<A extends unknown[], R>(fn: (...args: A) => Promise<R>): (...args: A) => Promise<R> {
  let running: Promise<R> | undefined
  return (...args: A) => {
    if (running) return running
    const run = (async () => fn(...args))()
    running = run
    const clear = () => {
      if (running === run) running = undefined
    }
    run.then(clear, clear)
    return run
  }
}

export class TaskCancelledError extends Error {
  constructor() {
    super('task cancelled')
    this.name = 'TaskCancelledError'
  }
}

export interface Task<T> {
  id: string
  /** Settles with the action's result, or rejects with its error or a TaskCancelledError. */
  res: Promise<T>
  /** Rejects `res` at once; the action itself runs on and its result is dropped. */
  cancel: () => void
}

export interface TaskQueue {
  /** The tasks not yet finished or cancelled, oldest first. */
  readonly tasks: Task<unknown>[]
  readonly isIdle: boolean
  pushAction<T>(action: () => Promise<T>): Task<T>
}

/** A queue whose actions start at once; `isIdle` drives busy indicators. */
export function createTaskQueue(): TaskQueue {
  const state = reactive({ tasks: [] as Task<unknown>[] })
  const leave = (id: string) => {
    const i = state.tasks.findIndex((task) => task.id === id)
    if (i >= 0) state.tasks.splice(i, 1)
  }
  return {
    get tasks() {
      return state.tasks
    },
    get isIdle() {
      return state.tasks.length === 0
    },
    pushAction<T>(action: () => Promise<T>): Task<T> {
      const id = uniqueId()
      let rejectNow: (e: Error) => void = () => {}
      const cancelled = new Promise<never>((_, reject) => (rejectNow = reject))
      const res = Promise.race([(async () => action())(), cancelled])
      const task: Task<T> = {
        id,
        res,
        cancel: () => {
          rejectNow(new TaskCancelledError())
          leave(id)
        },
      }
      res.then(
        () => leave(id),
        () => leave(id),
      )
      state.tasks.push(task as Task<unknown>)
      return task
    },
  }
}

/**
 * Calls `fn` at once and then every `interval` ms until it returns something other than null
 * or undefined. The call whose count (from 0) exceeds timeout / interval resolves with
 * whatever it returned, so the defaults allow twelve calls.
 */
export async function pollUntil<T>(
  fn: () => T | null | undefined | Promise<T | null | undefined>,
  interval = 100,
  timeout = 1000,
): Promise<T | null | undefined> {
  const lastCall = timeout / interval
  for (let count = 0; ; count++) {
    const value = await fn()
    if ((value !== null && value !== undefined) || count > lastCall) return value
    await new Promise((resolve) => setTimeout(resolve, interval))
  }
}

let idCounter = 0

/** The next value of the page-wide id counter as decimal text: "1", "2", ... */
export function uniqueId(): string {
  idCounter += 1
  return String(idCounter)
}

/** Moves the counter so that the next id is above `n` (used after restoring saved panes). */
export function ensureUniqueIdAbove(n: number): void {
  if (Number.isFinite(n) && n > idCounter) idCounter = Math.floor(n)
}

function copyWithTextField(text: string): void {
  const field = document.createElement('textarea')
  field.value = text
  field.style.position = 'fixed'
  field.style.opacity = '0'
  document.body.appendChild(field)
  field.select()
  const ok = document.execCommand('copy')
  field.remove()
  if (!ok) throw new Error('copy command refused')
}

/** Writes `text` to the clipboard and says so with `message` (default "Copied!"). */
export async function copyToClipboard(text: string, message?: string): Promise<void> {
  const feedback = useFeedback()
  try {
    if (navigator.clipboard?.writeText) await navigator.clipboard.writeText(text)
    else copyWithTextField(text)
    feedback.message.success(message ?? t('copied'))
  } catch {
    feedback.message.error("copy failed. maybe it's non-secure environment")
  }
}

/** Starts one browser download per URL, in order, through one hidden link. */
export function downloadUrls(urls: string[]): void {
  const link = document.createElement('a')
  link.style.display = 'none'
  document.body.appendChild(link)
  for (const url of urls) {
    link.href = url
    link.download = ''
    link.click()
  }
  link.remove()
}

function topWindow(): Window {
  try {
    // Reading the location of a cross-origin parent throws; the own window is used then.
    void window.top?.location.href
    return window.top ?? window
  } catch {
    return window
  }
}

/** The top-level page's query parameters (the page's own when the top is out of reach). */
export function topLevelSearchParams(): URLSearchParams {
  return new URLSearchParams(topWindow().location.search)
}

/**
 * Removes the named query parameters from the top-level page's URL without reloading, pushes
 * the result onto its history and returns it.
 */
export function removeHostUrlParams(names: string[]): string {
  const win = topWindow()
  const params = new URLSearchParams(win.location.search)
  for (const name of names) params.delete(name)
  const base = win.location.href.split('?')[0]
  const rest = params.toString()
  const url = rest ? `${base}?${rest}` : base
  win.history.pushState(null, '', url)
  return url
}
