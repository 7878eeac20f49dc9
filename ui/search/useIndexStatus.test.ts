import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { eventBus } from '@/store/eventBus'
import { createTaskQueue } from '@/store/utils'
import * as db from './db'
import { useIndexStatus } from './useIndexStatus'

vi.mock('./db', () => ({
  getBasicInfo: vi.fn(),
  getExpiredDirs: vi.fn(),
  getUpdateProgress: vi.fn(),
  updateImageData: vi.fn(),
}))
const api = vi.mocked(db)

/** A promise settled from outside, to hold a request open. */
function deferred<T = void>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

const mounted: { unmount: () => void }[] = []

function mountStatus() {
  const queue = createTaskQueue()
  let status!: ReturnType<typeof useIndexStatus>
  const wrapper = mount(
    defineComponent({
      setup() {
        status = useIndexStatus(queue)
        return () => h('div')
      },
    }),
  )
  mounted.push(wrapper)
  return { queue, status, wrapper }
}

const info = (img_count: number, expired: boolean) => ({ img_count, expired, tags: [] })

beforeEach(() => {
  vi.resetAllMocks()
  api.getUpdateProgress.mockResolvedValue({ running: false, phase: 'idle', done: 0, total: 0 })
})
afterEach(() => {
  vi.useRealTimers()
  // Views left mounted would keep answering the bus events of later tests.
  for (const w of mounted.splice(0)) w.unmount()
})

describe('useIndexStatus', () => {
  it('never generates a missing index by itself', async () => {
    api.getBasicInfo.mockResolvedValue(info(0, false))
    const { status } = mountStatus()
    expect(await status.loadIndexStatus()).toBe(true)
    expect(api.updateImageData).not.toHaveBeenCalled()
    expect(status.buttonKey.value).toBe('generateIndexHint')
  })

  it('updates an expired index on opening; a click meanwhile joins that run; the queue is busy until the status is read again', async () => {
    api.getBasicInfo.mockResolvedValueOnce(info(5, true)).mockResolvedValueOnce(info(7, false))
    const update = deferred()
    api.updateImageData.mockReturnValue(update.promise)
    const { status, queue } = mountStatus()
    const opening = status.loadIndexStatus()
    await vi.waitFor(() => expect(api.updateImageData).toHaveBeenCalledTimes(1))
    expect(queue.isIdle).toBe(false)
    const click = status.updateIndex()
    update.resolve()
    await Promise.all([opening, click])
    expect(api.updateImageData).toHaveBeenCalledTimes(1)
    expect(status.indexInfo.value).toEqual(info(7, false))
    expect(queue.isIdle).toBe(true)
    expect(status.buttonKey.value).toBe('search')
  })

  it('a failed update keeps the old status, still offers the update and skips the opening steps', async () => {
    api.getBasicInfo.mockResolvedValue(info(5, true))
    api.updateImageData.mockRejectedValue(new Error('reported'))
    const { status, queue } = mountStatus()
    expect(await status.loadIndexStatus()).toBe(false)
    expect(status.indexInfo.value).toEqual(info(5, true))
    expect(status.buttonKey.value).toBe('UpdateIndex')
    expect(queue.isIdle).toBe(true)
  })

  it('shows the server progress while its update runs and drops it after', async () => {
    vi.useFakeTimers()
    api.getBasicInfo.mockResolvedValue(info(0, false))
    const update = deferred()
    api.updateImageData.mockReturnValue(update.promise)
    api.getUpdateProgress.mockResolvedValue({ running: true, phase: 'reading', done: 3, total: 10 })
    const { status } = mountStatus()
    await status.loadIndexStatus()
    const run = status.updateIndex()
    await vi.advanceTimersByTimeAsync(1200)
    expect(status.progress.value).toMatchObject({ done: 3, total: 10 })
    const polls = api.getUpdateProgress.mock.calls.length
    expect(polls).toBeGreaterThanOrEqual(2)
    update.resolve()
    await run
    expect(status.progress.value).toBeUndefined()
    await vi.advanceTimersByTimeAsync(2000)
    expect(api.getUpdateProgress.mock.calls.length).toBe(polls)
  })

  it('marks the index out of date on the bus events, and stops listening when the view goes', async () => {
    api.getBasicInfo.mockResolvedValue(info(5, false))
    api.getExpiredDirs.mockResolvedValueOnce({ expired: true }).mockRejectedValueOnce(new Error('reported'))
    const { status, wrapper } = mountStatus()
    await status.loadIndexStatus()
    eventBus.emit('returnToTLV')
    await vi.waitFor(() => expect(status.indexInfo.value?.expired).toBe(true))
    status.indexInfo.value!.expired = false
    // A failed check leaves the flag as it was.
    eventBus.emit('returnToTLV')
    await nextTick()
    await new Promise((r) => setTimeout(r, 0))
    expect(status.indexInfo.value?.expired).toBe(false)
    eventBus.emit('searchIndexExpired')
    expect(status.buttonKey.value).toBe('UpdateIndex')
    wrapper.unmount()
    mounted.splice(0)
    eventBus.emit('searchIndexExpired')
    expect(status.indexInfo.value).toBeUndefined()
  })

  it('is one status for every view: read once, checked once when the user comes back, read again by a view opened after that', async () => {
    api.getBasicInfo.mockResolvedValue(info(5, false))
    api.getExpiredDirs.mockResolvedValue({ expired: true })
    const first = mountStatus().status
    const second = mountStatus().status
    await Promise.all([first.loadIndexStatus(), second.loadIndexStatus()])
    expect(api.getBasicInfo).toHaveBeenCalledTimes(1)
    expect(second.indexInfo.value).toBe(first.indexInfo.value)

    eventBus.emit('returnToTLV')
    await vi.waitFor(() => expect(first.buttonKey.value).toBe('UpdateIndex'))
    expect(second.buttonKey.value).toBe('UpdateIndex')
    expect(api.getExpiredDirs).toHaveBeenCalledTimes(1)

    api.getBasicInfo.mockResolvedValue(info(6, false))
    const third = mountStatus().status
    await third.loadIndexStatus()
    expect(api.getBasicInfo).toHaveBeenCalledTimes(2)
    expect(first.indexInfo.value?.img_count).toBe(6)
  })
})
