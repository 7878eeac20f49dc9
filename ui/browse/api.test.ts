import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FileEntry } from '@/core/types'

vi.mock('@/core/feedback', () => ({ useFeedback: () => ({ message: { error: vi.fn() }, dialog: { error: vi.fn() } }) }))
vi.mock('@/core/hostBridge', () => ({ getTauriConf: vi.fn() }))

const { hostConf } = await import('@/core/apiClient')
const { getTargetFolderFiles } = await import('./api')

const entry = (i: number): FileEntry => ({
  name: `${String(i).padStart(5, '0')}.png`,
  fullpath: `/pics/${String(i).padStart(5, '0')}.png`,
  type: 'file',
  date: '2024-01-02 03:04:05',
  created_time: '2024-01-02 03:04:05',
  bytes: 1234,
  size: '1.2 KB',
  is_under_scanned_path: false,
})

/** A listing answer whose whole body comes as one piece, as WebKit hands over a backlog. */
function onePieceAnswer(files: FileEntry[]) {
  const bytes = new TextEncoder().encode(JSON.stringify({ files }))
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(bytes)
      controller.close()
    },
  })
  return new Response(body, { status: 200, headers: { 'Content-Type': 'application/json' } })
}

let fetchMock: ReturnType<typeof vi.fn>
beforeEach(() => {
  fetchMock = vi.fn()
  vi.stubGlobal('fetch', fetchMock)
})
afterEach(() => {
  vi.unstubAllGlobals()
  hostConf.value = undefined
})

describe('getTargetFolderFiles', () => {
  it('asks the page server in a tab and the host scheme in the desktop window', async () => {
    for (const [conf, base] of [
      [undefined, '/tolvane/files?'],
      [{ port: 7000 }, '/api/files?'],
    ] as const) {
      hostConf.value = conf
      fetchMock.mockResolvedValueOnce(onePieceAnswer([entry(1)]))
      await getTargetFolderFiles('/pics', { sort: 'name-asc' })
      fetchMock.mockResolvedValueOnce(onePieceAnswer([entry(1)]))
      await getTargetFolderFiles('/pics', { sort: 'name-asc', onPart: () => {} })
      for (const [url] of fetchMock.mock.calls.splice(0)) expect(url).toMatch(`${base}folder_path=%2Fpics&`)
    }
  })

  it('hands on a first part of a long listing that arrives in one piece before parsing the rest', async () => {
    const files = Array.from({ length: 20_000 }, (_, i) => entry(i))
    fetchMock.mockResolvedValueOnce(onePieceAnswer(files))
    const parts: number[] = []
    const all = await getTargetFolderFiles('/pics', { onPart: (part) => parts.push(part.length) })
    expect(all).toEqual(files)
    expect(parts[0]).toBeGreaterThan(0)
    expect(parts[0]).toBeLessThan(files.length / 4)
  })
})
