import { beforeEach, describe, expect, it, vi } from 'vitest'

// The host's picker, the dialog's answer and the server call are the stand-ins; the flow
// between them is what is tested.
const host = vi.hoisted(() => ({ present: true, picked: null as string | null }))
const dialogAnswer = vi.hoisted(() => ({ button: 'positive' as 'positive' | 'negative' | 'close' }))
const calls = vi.hoisted(() => ({ api: [] as unknown[][], messages: [] as string[], events: [] as string[], fail: false }))

vi.mock('@/core/hostBridge', () => ({
  hasHost: () => host.present,
  pickFolder: async () => host.picked,
}))
vi.mock('@/core/apiClient', () => {
  const call = (method: string) => async (url: string, data: unknown) => {
    calls.api.push([method, url, data])
    if (calls.fail) throw new Error('reported')
  }
  return { apiClient: { post: call('POST'), delete: call('DELETE') } }
})
vi.mock('@/core/feedback', () => ({
  useFeedback: () => ({
    message: { success: (text: string) => calls.messages.push(text) },
    dialog: {
      warning: (o: { content: string; onPositiveClick: () => void; onNegativeClick: () => void; onClose: () => void }) => {
        calls.messages.push(`asked: ${o.content}`)
        if (dialogAnswer.button === 'positive') o.onPositiveClick()
        else if (dialogAnswer.button === 'negative') o.onNegativeClick()
        else o.onClose()
      },
    },
  }),
}))
vi.mock('@/store/eventBus', () => ({ eventBus: { emit: (name: string) => calls.events.push(name) } }))

const { addExtraFolder, removeExtraFolder } = await import('./extraFolders')

beforeEach(() => {
  Object.assign(host, { present: true, picked: '/srv/pictures' })
  dialogAnswer.button = 'positive'
  Object.assign(calls, { api: [], messages: [], events: [], fail: false })
})

describe('adding a folder', () => {
  it('picked and confirmed: one POST, the message, then both events in order', async () => {
    await addExtraFolder('walk')
    expect(calls.api).toEqual([['POST', '/db/extra_paths', { type: 'walk', path: '/srv/pictures' }]])
    expect(calls.messages.at(-1)).toBe('Add completed')
    expect(calls.events).toEqual(['searchIndexExpired', 'updateGlobalSetting'])
  })

  it.each<[string, () => void]>([
    ['without a folder picker', () => (host.present = false)],
    ['the picker cancelled', () => (host.picked = null)],
    ['the confirmation cancelled', () => (dialogAnswer.button = 'negative')],
    ['the confirmation closed', () => (dialogAnswer.button = 'close')],
  ])('%s: no request, no message, no event', async (_name, arrange) => {
    arrange()
    await addExtraFolder('scanned')
    expect(calls.api).toEqual([])
    expect(calls.messages.filter((m) => !m.startsWith('asked'))).toEqual([])
    expect(calls.events).toEqual([])
  })

  it('a failed call: no success message and no events', async () => {
    calls.fail = true
    await addExtraFolder('scanned')
    expect(calls.api).toHaveLength(1)
    expect(calls.messages.filter((m) => !m.startsWith('asked'))).toEqual([])
    expect(calls.events).toEqual([])
  })
})

it('removing a folder asks first, then sends DELETE with the folder and its type', async () => {
  await removeExtraFolder('/srv/old', 'scanned')
  expect(calls.messages[0]).toBe('asked: Are you sure you want to delete?')
  expect(calls.api).toEqual([['DELETE', '/db/extra_paths', { type: 'scanned', path: '/srv/old' }]])
  expect(calls.messages.at(-1)).toBe('Remove Completed')
  expect(calls.events).toEqual(['searchIndexExpired', 'updateGlobalSetting'])
})
