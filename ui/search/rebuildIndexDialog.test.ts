import { beforeEach, describe, expect, it, vi } from 'vitest'
import { eventBus } from '@/store/eventBus'
import * as db from './db'
import { openRebuildIndexDialog } from './rebuildIndexDialog'

vi.mock('./db', () => ({ rebuildIndex: vi.fn() }))
const feedback = vi.hoisted(() => ({
  message: { success: vi.fn() },
  dialog: { warning: vi.fn() },
}))
vi.mock('@/core/feedback', () => ({ useFeedback: () => feedback }))
const api = vi.mocked(db)

type Options = { title: string; onPositiveClick: () => Promise<boolean> }

/** Opens the dialog and returns its options and its reactive state. */
function open() {
  const d = { loading: false }
  feedback.dialog.warning.mockReturnValue(d)
  openRebuildIndexDialog()
  return { options: feedback.dialog.warning.mock.calls.at(-1)![0] as Options, d }
}

beforeEach(() => vi.resetAllMocks())

describe('openRebuildIndexDialog', () => {
  it('asks first; a failed rebuild keeps the dialog open without events or messages; a second try succeeds', async () => {
    const expired = vi.fn()
    eventBus.on('searchIndexExpired', expired)
    const { options, d } = open()
    expect(options.title).toBe('Confirm rebuilding image index?')
    expect(api.rebuildIndex).not.toHaveBeenCalled()

    api.rebuildIndex.mockRejectedValueOnce(new Error('reported'))
    expect(await options.onPositiveClick()).toBe(false)
    expect(d.loading).toBe(false)
    expect(expired).not.toHaveBeenCalled()
    expect(feedback.message.success).not.toHaveBeenCalled()

    api.rebuildIndex.mockResolvedValueOnce(undefined)
    expect(await options.onPositiveClick()).toBe(true)
    expect(expired).toHaveBeenCalledTimes(1)
    expect(feedback.message.success).toHaveBeenCalledWith('Rebuild complete')
    eventBus.off('searchIndexExpired', expired)
  })

  it('OK is busy while the rebuild runs and a second click starts nothing', async () => {
    let finish!: () => void
    api.rebuildIndex.mockReturnValue(new Promise<void>((r) => (finish = r)))
    const { options, d } = open()
    const first = options.onPositiveClick()
    expect(d.loading).toBe(true)
    expect(await options.onPositiveClick()).toBe(false)
    finish()
    expect(await first).toBe(true)
    expect(api.rebuildIndex).toHaveBeenCalledTimes(1)
    expect(d.loading).toBe(false)
  })
})
