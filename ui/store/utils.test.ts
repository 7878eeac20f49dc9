import { afterEach, describe, expect, it, vi } from 'vitest'

const message = { success: vi.fn(), error: vi.fn() }
vi.mock('@/core/feedback', () => ({ useFeedback: () => ({ message }) }))
const { copyToClipboard, createTaskQueue, downloadUrls, pollUntil, removeHostUrlParams, singleFlight, TaskCancelledError, uniqueId } =
  await import('./utils')

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.clearAllMocks()
})

describe('singleFlight', () => {
  it('shares one run among overlapping calls and starts anew after it settles', async () => {
    let release: (v: string) => void = () => {}
    const fn = vi.fn((arg: string) => new Promise<string>((r) => (release = () => r(arg))))
    const once = singleFlight(fn)
    const a = once('first')
    const b = once('second')
    release('')
    expect(await a).toBe('first')
    expect(await b).toBe('first')
    expect(fn).toHaveBeenCalledTimes(1)
    const c = once('third')
    release('')
    expect(await c).toBe('third')
    expect(fn).toHaveBeenCalledTimes(2)
  })

  it('lets the next call run after a failure', async () => {
    const fn = vi.fn().mockRejectedValueOnce(new Error('boom')).mockResolvedValueOnce('ok')
    const once = singleFlight(fn)
    await expect(once()).rejects.toThrow('boom')
    await expect(once()).resolves.toBe('ok')
  })
})

describe('createTaskQueue', () => {
  it('tracks running tasks, drops finished ones and rejects cancelled ones at once', async () => {
    const queue = createTaskQueue()
    expect(queue.isIdle).toBe(true)
    let finish: (v: number) => void = () => {}
    const slow = queue.pushAction(() => new Promise<number>((r) => (finish = r)))
    const fast = queue.pushAction(async () => 7)
    expect(queue.tasks).toHaveLength(2)
    expect(queue.isIdle).toBe(false)
    await expect(fast.res).resolves.toBe(7)
    await Promise.resolve()
    expect(queue.tasks).toEqual([slow])
    slow.cancel()
    await expect(slow.res).rejects.toBeInstanceOf(TaskCancelledError)
    expect(queue.isIdle).toBe(true)
    finish(1) // the dropped action's late result changes nothing
    await Promise.resolve()
    expect(queue.isIdle).toBe(true)
  })

  it('passes the action error on without retrying', async () => {
    const queue = createTaskQueue()
    const action = vi.fn().mockRejectedValue(new Error('nope'))
    await expect(queue.pushAction(action).res).rejects.toThrow('nope')
    expect(action).toHaveBeenCalledTimes(1)
    expect(queue.isIdle).toBe(true)
  })
})

describe('pollUntil', () => {
  it.each<[number | undefined, number | undefined, number]>([
    // interval, timeout, calls made when fn never yields a value
    [undefined, undefined, 12],
    [50, 200, 6],
    [100, 250, 4],
  ])('interval %s timeout %s: %s calls', async (interval, timeout, calls) => {
    vi.useFakeTimers()
    const fn = vi.fn(() => null)
    const done = pollUntil(fn, interval, timeout)
    await vi.runAllTimersAsync()
    await expect(done).resolves.toBeNull()
    expect(fn).toHaveBeenCalledTimes(calls)
  })

  it('stops at the first value other than null or undefined', async () => {
    vi.useFakeTimers()
    const values = [undefined, null, 0, 5]
    const fn = vi.fn(() => values.shift())
    const done = pollUntil(fn)
    await vi.runAllTimersAsync()
    await expect(done).resolves.toBe(0)
    expect(fn).toHaveBeenCalledTimes(3)
  })
})

describe('uniqueId', () => {
  it('counts up in decimal text', () => {
    const a = Number(uniqueId())
    expect(uniqueId()).toBe(String(a + 1))
  })
})

describe('copyToClipboard', () => {
  it.each<[string, Partial<Clipboard> | undefined, boolean, string | undefined, string]>([
    // case, clipboard interface, copy command result, message, shown
    ['clipboard interface', { writeText: vi.fn(async () => {}) }, false, undefined, 'success:Copied!'],
    ['own message', { writeText: vi.fn(async () => {}) }, false, 'Done', 'success:Done'],
    ['hidden text field', undefined, true, undefined, 'success:Copied!'],
    ['refused by the clipboard', { writeText: vi.fn(async () => Promise.reject(new Error('denied'))) }, true, undefined, "error:copy failed. maybe it's non-secure environment"],
    ['refused by the copy command', undefined, false, undefined, "error:copy failed. maybe it's non-secure environment"],
  ])('%s', async (_name, clipboard, commandWorks, text, shown) => {
    vi.stubGlobal('navigator', { ...navigator, clipboard })
    const execCommand = vi.fn(() => commandWorks)
    document.execCommand = execCommand
    await copyToClipboard('abc', text)
    const [kind, body] = shown.split(/:(.*)/s)
    expect(message[kind as 'success' | 'error']).toHaveBeenCalledExactlyOnceWith(body)
    if (!clipboard) expect(execCommand).toHaveBeenCalledWith('copy')
    expect(document.querySelectorAll('textarea')).toHaveLength(0)
  })
})

describe('downloadUrls', () => {
  it('clicks one hidden download link per URL, in order, and removes it', () => {
    const clicked: string[] = []
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(`${this.getAttribute('href')} ${this.hasAttribute('download')}`)
    })
    downloadUrls(['/tolvane/file?path=a', '/tolvane/file?path=b'])
    expect(clicked).toEqual(['/tolvane/file?path=a true', '/tolvane/file?path=b true'])
    expect(document.querySelectorAll('a')).toHaveLength(0)
    click.mockRestore()
  })
})

describe('removeHostUrlParams', () => {
  it.each([
    ['/tolvane/?action=open&path=%2Fa&walk=1', '/tolvane/'],
    ['/tolvane/?keep=1&action=open', '/tolvane/?keep=1'],
    ['/tolvane/', '/tolvane/'],
  ])('%s', (start, expected) => {
    history.replaceState(null, '', start)
    const pushed = vi.spyOn(history, 'pushState')
    const url = removeHostUrlParams(['action', 'path', 'walk'])
    expect(new URL(url).pathname + new URL(url).search).toBe(expected)
    expect(location.pathname + location.search).toBe(expected)
    expect(pushed).toHaveBeenCalledTimes(1)
  })
})
