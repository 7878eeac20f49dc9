// The page's one HTTP client for the API server, its base URL, the core endpoint calls that
// several views share, and the URL forms of files and thumbnails. Every server call of the UI
// goes through `apiClient`; failures are reported once, by errorHandling.
import { computed, shallowRef } from 'vue'
import type { AppConf } from './hostBridge'
import { getTauriConf } from './hostBridge'
import { ApiError, reportCallFailure } from './errorHandling'
import { noteServerAnswered, noteServerUnreachable, setConnectionProbe } from './connection'
import { noteServerKeyAccepted } from './serverKey'
import type { FileEntry, GlobalConf } from './types'
import { t } from '@/i18n'

export { ApiError } from './errorHandling'

/** The reply of the host's get_tauri_conf; absent outside the desktop host. */
export const hostConf = shallowRef<AppConf | undefined>()

/** `http://127.0.0.1:<port>/tolvane` with a host, else the page server's `/tolvane`. */
export const apiBaseUrl = computed(() =>
  hostConf.value ? `http://127.0.0.1:${hostConf.value.port}/tolvane` : '/tolvane',
)

/**
 * Where folder listings are asked for: under the desktop host, its asset scheme, which relays
 * them to the server. WebKit delivers a large answer from the network ahead of every answer
 * that comes after it, so a 100,000-entry listing made the first screen's thumbnails wait for
 * its last byte; through the host's scheme it no longer holds them up. Elsewhere the server.
 */
export const listingBaseUrl = computed(() => (hostConf.value ? '/api' : apiBaseUrl.value))

/** Asks the host for its configuration; a failure (no host) is logged and changes nothing. */
export async function loadHostConf(): Promise<void> {
  try {
    hostConf.value = await getTauriConf()
  } catch (e) {
    console.error(e)
  }
}

export type QueryValue = string | number | boolean | null | undefined
export type QueryParams = Record<string, QueryValue | QueryValue[]>

export interface RequestOptions {
  /** Query parameters; each value is percent-encoded, null and undefined are left out. */
  params?: QueryParams
  /** Time limit in milliseconds; none when absent. */
  timeout?: number
  /**
   * How to read a successful body: JSON (the default), text, raw bytes, or 'stream': the body's
   * reader, for the caller to read as it arrives (a failure while reading is the caller's to
   * report).
   */
  responseType?: 'json' | 'text' | 'blob' | 'arraybuffer' | 'stream'
  signal?: AbortSignal
  headers?: Record<string, string>
  /** Another base than `apiBaseUrl` for this call (e.g. `listingBaseUrl`). */
  baseUrl?: string
}

export interface ApiRequest extends RequestOptions {
  method: 'GET' | 'POST' | 'PUT' | 'DELETE'
  /** An endpoint path relative to `apiBaseUrl`, e.g. "/files". */
  url: string
  /** Sent as JSON, unless it is FormData or a Blob, which go as they are. */
  data?: unknown
}

/** The query string of `params`, without "?"; keys and values are URI-component encoded. */
export function encodeQuery(params: QueryParams = {}): string {
  const parts: string[] = []
  for (const [key, value] of Object.entries(params)) {
    for (const v of Array.isArray(value) ? value : [value]) {
      if (v === null || v === undefined) continue
      parts.push(`${encodeURIComponent(key)}=${encodeURIComponent(String(v))}`)
    }
  }
  return parts.join('&')
}

async function readBody(res: Response, responseType: RequestOptions['responseType']): Promise<unknown> {
  switch (responseType) {
    case 'text':
      return res.text()
    case 'blob':
      return res.blob()
    case 'arraybuffer':
      return res.arrayBuffer()
    case 'stream':
      return res.body
    default: {
      // JSON when the server says so; a plain-text answer is handed over as text.
      const text = await res.text()
      if (text === '') return undefined
      const isJson = (res.headers.get('Content-Type') ?? '').includes('json')
      return isJson ? JSON.parse(text) : text
    }
  }
}

async function readErrorBody(res: Response): Promise<unknown> {
  try {
    const text = await res.text()
    return text === '' ? undefined : JSON.parse(text)
  } catch {
    return undefined
  }
}

async function send<T>(req: ApiRequest): Promise<T> {
  const query = encodeQuery(req.params)
  const url = `${req.baseUrl ?? apiBaseUrl.value}${req.url}${query ? `?${query}` : ''}`
  const headers: Record<string, string> = { ...req.headers }
  let body: BodyInit | undefined
  if (req.data instanceof FormData || req.data instanceof Blob) body = req.data
  else if (req.data !== undefined) {
    body = JSON.stringify(req.data)
    headers['Content-Type'] = 'application/json'
  }
  const controller = new AbortController()
  const onAbort = () => controller.abort()
  let timedOut = false
  req.signal?.addEventListener('abort', onAbort)
  const timer =
    req.timeout !== undefined
      ? setTimeout(() => {
          timedOut = true
          onAbort()
        }, req.timeout)
      : undefined
  try {
    let res: Response
    try {
      res = await fetch(url, { method: req.method, headers, body, signal: controller.signal })
    } catch {
      // The caller gave up on the call itself: nothing to report.
      if (req.signal?.aborted) throw new ApiError('', { silent: true })
      // The server took longer than the call allows: that call failed, not the connection.
      if (timedOut) throw await reportCallFailure({})
      // The server did not answer: the connection banner says so, once for every such call.
      noteServerUnreachable()
      throw new ApiError(t('connectionLost'), { silent: true })
    }
    noteServerAnswered()
    if (res.status !== 401) noteServerKeyAccepted()
    if (!res.ok) throw await reportCallFailure({ status: res.status, body: await readErrorBody(res) })
    try {
      return (await readBody(res, req.responseType)) as T
    } catch {
      throw await reportCallFailure({})
    }
  } finally {
    clearTimeout(timer)
    // A body still to be read keeps following the caller's signal, so aborting it stops the read.
    if (req.responseType !== 'stream') req.signal?.removeEventListener('abort', onAbort)
  }
}

/**
 * The API client. Its base URL follows `apiBaseUrl` at every call, so a changed host
 * configuration takes effect for the next request. Calls resolve with the parsed body and
 * reject with an `ApiError` after the failure has been reported.
 */
export const apiClient = {
  get baseURL(): string {
    return apiBaseUrl.value
  },
  request: send,
  get<T = unknown>(url: string, options: RequestOptions = {}): Promise<T> {
    return send<T>({ ...options, method: 'GET', url })
  },
  post<T = unknown>(url: string, data?: unknown, options: RequestOptions = {}): Promise<T> {
    return send<T>({ ...options, method: 'POST', url, data })
  },
  put<T = unknown>(url: string, data?: unknown, options: RequestOptions = {}): Promise<T> {
    return send<T>({ ...options, method: 'PUT', url, data })
  },
  delete<T = unknown>(url: string, data?: unknown, options: RequestOptions = {}): Promise<T> {
    return send<T>({ ...options, method: 'DELETE', url, data })
  },
}

export type ApiClient = typeof apiClient

// Any HTTP answer means the server is back; a cheap read that every server version has.
setConnectionProbe(async () => {
  try {
    await fetch(`${apiBaseUrl.value}/db/update_progress`, { method: 'GET' })
    return true
  } catch {
    return false
  }
})

/** Waits for the web UI to finish reading sent generation info; it may take long. */
const kGenInfoCompletedTimeoutMs = 60_000

export const getGlobalSetting = () => apiClient.get<GlobalConf>('/global_setting')

/** One member per requested path, true when it exists. */
export const checkPathExists = (paths: string[]) =>
  apiClient.post<Record<string, boolean>>('/check_path_exists', { paths })

export const sendImgPath = (path: string) =>
  apiClient.post<void>('/send_img_path', undefined, { params: { path } })

export const genInfoCompleted = () =>
  apiClient.get<void>('/gen_info_completed', { timeout: kGenInfoCompletedTimeoutMs, responseType: 'text' })

/** The generation parameters of a picture, lines separated by line feeds. */
export async function getImageGenInfo(path: string): Promise<string> {
  const info = await apiClient.get<unknown>('/image_geninfo', { params: { path } })
  return typeof info === 'string' ? info : ''
}

export const openFolder = (path: string) => apiClient.post<void>('/open_folder', { path })

/** The URL of a file; with `attachment` the server sends it as a download named `name`. */
export function toFileUrl(file: Pick<FileEntry, 'fullpath' | 'date' | 'name'>, attachment = false): string {
  const params: QueryParams = { path: file.fullpath, t: file.date }
  if (attachment) params.disposition = file.name
  return `${apiBaseUrl.value}/file?${encodeQuery(params)}`
}

/** The URL of a thumbnail; `size` is "WxH". */
export function toThumbnailUrl(file: Pick<FileEntry, 'fullpath' | 'date'>, size = '512x512'): string {
  return `${apiBaseUrl.value}/image-thumbnail?${encodeQuery({ path: file.fullpath, size, t: file.date })}`
}
