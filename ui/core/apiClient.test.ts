import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const message = { error: vi.fn(), success: vi.fn() }
const dialog = { error: vi.fn(), warning: vi.fn() }
vi.mock('./feedback', () => ({ useFeedback: () => ({ message, dialog }) }))
const getTauriConf = vi.fn()
vi.mock('./hostBridge', () => ({ getTauriConf: () => getTauriConf() }))

const { apiBaseUrl, apiClient, encodeQuery, genInfoCompleted, getGlobalSetting, hostConf, loadHostConf, toFileUrl, toThumbnailUrl } =
  await import('./apiClient')
const { hashServerKey } = await import('./serverKey')
const { connectionLost, kFirstRetryMs } = await import('./connection')

const file = { fullpath: 'C:/a b/x.png', date: '2023-05-01 10:00:00', name: 'x y#.png' }

function answer(status: number, body: unknown, contentType = 'application/json') {
  const text = typeof body === 'string' && contentType !== 'application/json' ? body : JSON.stringify(body)
  return new Response(status === 204 ? null : text, { status, headers: { 'Content-Type': contentType } })
}

let fetchMock: ReturnType<typeof vi.fn>
beforeEach(() => {
  fetchMock = vi.fn()
  vi.stubGlobal('fetch', fetchMock)
  hostConf.value = undefined
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.clearAllMocks()
  vi.useRealTimers()
})

describe('base URL and URL builders', () => {
  it('uses the page server without a host and the host port with one', async () => {
    getTauriConf.mockRejectedValueOnce(new Error('no desktop host'))
    await loadHostConf()
    expect(apiBaseUrl.value).toBe('/tolvane')
    fetchMock.mockResolvedValueOnce(answer(200, { home: '/h' }))
    await getGlobalSetting()
    expect(fetchMock.mock.calls[0][0]).toBe('/tolvane/global_setting')
    getTauriConf.mockResolvedValueOnce({ port: 7000 })
    await loadHostConf()
    expect(apiBaseUrl.value).toBe('http://127.0.0.1:7000/tolvane')
    expect(apiClient.baseURL).toBe('http://127.0.0.1:7000/tolvane')
  })

  it('builds thumbnail and file URLs with percent-encoded values', () => {
    hostConf.value = { port: 7000 }
    expect(toThumbnailUrl(file, '256x256')).toBe(
      'http://127.0.0.1:7000/tolvane/image-thumbnail?path=C%3A%2Fa%20b%2Fx.png&size=256x256&t=2023-05-01%2010%3A00%3A00',
    )
    expect(toThumbnailUrl(file)).toContain('&size=512x512&')
    expect(toFileUrl(file)).toBe('http://127.0.0.1:7000/tolvane/file?path=C%3A%2Fa%20b%2Fx.png&t=2023-05-01%2010%3A00%3A00')
    expect(toFileUrl(file, true)).toMatch(/&disposition=x%20y%23\.png$/)
  })

  it("escapes everything but letters, digits and - _ . ! ~ * ' ( )", () => {
    expect(encodeQuery({ q: "aZ09-_.!~*'() /?&=%+é", skip: undefined, n: null, list: ['a', 'b'] })).toBe(
      "q=aZ09-_.!~*'()%20%2F%3F%26%3D%25%2B%C3%A9&list=a&list=b",
    )
  })
})

describe('requests', () => {
  it('sends JSON bodies and reads JSON or text answers', async () => {
    fetchMock.mockResolvedValueOnce(answer(200, { ok: true }))
    await expect(apiClient.post('/mkdirs', { dest_folder: '/x' }, { params: { a: 1 } })).resolves.toEqual({ ok: true })
    const [url, init] = fetchMock.mock.calls[0]
    expect(url).toBe('/tolvane/mkdirs?a=1')
    expect(init.method).toBe('POST')
    expect(init.headers['Content-Type']).toBe('application/json')
    expect(JSON.parse(init.body)).toEqual({ dest_folder: '/x' })
    fetchMock.mockResolvedValueOnce(answer(200, 'Steps: 20', 'text/plain'))
    await expect(apiClient.get('/image_geninfo')).resolves.toBe('Steps: 20')
    fetchMock.mockResolvedValueOnce(new Response(new Uint8Array([1, 2, 3]), { status: 200 }))
    const bytes = await apiClient.get<ArrayBuffer>('/file', { responseType: 'arraybuffer' })
    expect(new Uint8Array(bytes)).toEqual(new Uint8Array([1, 2, 3]))
  })
})

describe('error handling', () => {
  it.each<[string, () => void, string]>([
    ['a text detail is shown as it is', () => fetchMock.mockResolvedValueOnce(answer(404, { detail: 'No such folder' })), 'No such folder'],
    ['no detail', () => fetchMock.mockResolvedValueOnce(answer(500, {})), 'An error occurred'],
    ['a body that is not JSON', () => fetchMock.mockResolvedValueOnce(answer(502, '<html>', 'text/html')), 'An error occurred'],
  ])('%s', async (_name, arrange, text) => {
    arrange()
    await expect(apiClient.get('/files')).rejects.toMatchObject({ message: text })
    expect(message.error).toHaveBeenCalledExactlyOnceWith(text)
  })

  it('a server that does not answer raises one banner for every call, is asked again with growing pauses, and any answer ends it', async () => {
    vi.useFakeTimers()
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'))
    const calls = [apiClient.get('/files'), apiClient.post('/db/search_by_substr', {})]
    for (const call of calls) await expect(call).rejects.toMatchObject({ silent: true })
    expect(connectionLost.value).toBe(true)
    expect(message.error).not.toHaveBeenCalled()
    const asked = () => fetchMock.mock.calls.length
    expect(asked()).toBe(2)
    await vi.advanceTimersByTimeAsync(kFirstRetryMs)
    expect(asked()).toBe(3)
    // The next pause is twice as long.
    await vi.advanceTimersByTimeAsync(kFirstRetryMs)
    expect(asked()).toBe(3)
    fetchMock.mockResolvedValue(answer(404, { detail: 'Not Found' }))
    await vi.advanceTimersByTimeAsync(kFirstRetryMs)
    expect(asked()).toBe(4)
    expect(connectionLost.value).toBe(false)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(asked()).toBe(4)
  })

  it('reports a timeout of genInfoCompleted after 60 s as an error', async () => {
    vi.useFakeTimers()
    fetchMock.mockImplementationOnce(
      (_url: string, init: RequestInit) =>
        new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
    )
    const call = genInfoCompleted()
    const settled = expect(call).rejects.toMatchObject({ message: 'An error occurred' })
    await vi.advanceTimersByTimeAsync(59_999)
    expect(message.error).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    await settled
    expect(message.error).toHaveBeenCalledWith('An error occurred')
  })

  it('reports nothing when the caller aborts the call', async () => {
    fetchMock.mockImplementationOnce(
      (_url: string, init: RequestInit) =>
        new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
    )
    const controller = new AbortController()
    const call = apiClient.get('/files', { signal: controller.signal })
    controller.abort()
    await expect(call).rejects.toMatchObject({ silent: true })
    expect(message.error).not.toHaveBeenCalled()
  })

  it('opens the secret-key dialog for "secret_key_required" and shows no transient message', async () => {
    fetchMock.mockResolvedValueOnce(answer(400, { detail: { type: 'secret_key_required' } }))
    await expect(apiClient.get('/files')).rejects.toMatchObject({ message: expect.stringContaining('TLV_SECRET_KEY') })
    expect(dialog.error).toHaveBeenCalledTimes(1)
    expect(dialog.error.mock.calls[0][0]).toMatchObject({ title: 'Secret Key must be configured', style: { width: '60vw' } })
    expect(message.error).not.toHaveBeenCalled()
  })

  describe('401 key prompt', () => {
    const reload = vi.fn()
    beforeEach(() => {
      // A date in the past, not max-age=0: the test DOM counts a cookie that expires this very
      // millisecond as still set.
      document.cookie = 'TLV_S=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT'
      vi.stubGlobal('location', { ...window.location, reload })
    })

    /** Answers the key dialog: types `typed` and confirms, or closes it. */
    function answerPrompt(typed: string | null) {
      dialog.warning.mockImplementationOnce((opts) => {
        if (typed === null) {
          opts.onClose()
          return
        }
        const input = [opts.content()].flat().find((node) => node?.props?.['onUpdate:value'])
        input.props['onUpdate:value'](typed)
        opts.onPositiveClick()
      })
    }

    it.each([
      ['an empty field', ''],
      ['closing the dialog', null],
    ])('%s sets no cookie, does not reload and shows nothing', async (_name, typed) => {
      answerPrompt(typed)
      fetchMock.mockResolvedValueOnce(answer(401, { detail: 'Key required' }))
      await expect(apiClient.get('/files')).rejects.toMatchObject({ silent: true })
      expect(dialog.warning.mock.calls[0][0].title).toBe(
        'The server has configured a key. You must provide the same key to continue using it.',
      )
      expect(document.cookie).not.toContain('TLV_S=')
      expect(reload).not.toHaveBeenCalled()
      expect(message.error).not.toHaveBeenCalled()
    })

    it('a typed key sets the hashed cookie, reloads after 100 ms and reports the failure', async () => {
      vi.useFakeTimers()
      answerPrompt('s3cret')
      fetchMock.mockResolvedValueOnce(answer(401, { detail: 'Key required' }))
      const call = apiClient.get('/files')
      const settled = expect(call).rejects.toMatchObject({ message: 'Key required' })
      await vi.advanceTimersByTimeAsync(99)
      expect(reload).not.toHaveBeenCalled()
      await vi.advanceTimersByTimeAsync(1)
      await settled
      expect(reload).toHaveBeenCalledTimes(1)
      expect(document.cookie).toContain(`TLV_S=${hashServerKey('s3cret')}`)
    })

    it('after a reload with a refused key the prompt says the key was wrong; an accepted key ends that', async () => {
      const wrongKeyShown = () => {
        const nodes = [dialog.warning.mock.calls.at(-1)?.[0].content()].flat()
        return nodes.some((node) => node?.props?.class === 'wrong-key')
      }
      sessionStorage.setItem('tlv-server-key-tried', '1')
      answerPrompt(null)
      fetchMock.mockResolvedValueOnce(answer(401, { detail: 'Key required' }))
      await expect(apiClient.get('/files')).rejects.toMatchObject({ silent: true })
      expect(wrongKeyShown()).toBe(true)
      fetchMock.mockResolvedValueOnce(answer(200, {}))
      await apiClient.get('/files')
      answerPrompt(null)
      fetchMock.mockResolvedValueOnce(answer(401, { detail: 'Key required' }))
      await expect(apiClient.get('/files')).rejects.toMatchObject({ silent: true })
      expect(wrongKeyShown()).toBe(false)
    })
  })

  it.each(['', 'k', 'a much longer key with spaces and ünïcödé'.repeat(20)])('hashes the key %# to 64 lowercase hex digits', (key) => {
    expect(hashServerKey(key)).toMatch(/^[0-9a-f]{64}$/)
  })

  it('hashes the UTF-8 key followed by its suffix', () => {
    // sha256("abc_quorex"), computed independently
    expect(hashServerKey('abc')).toBe('de2f928768cd9e51fb5367adb5029b77999dae924aec431dcace47d290c6c099')
  })
})
