// The page's one channel to the desktop host. Messages go out as {id, cmd, args}; the host
// answers by calling window.__tlvHostReply({id, ok, result | error}), and tells the page of
// its own events (drops, downloads, a reload after a crash) through window.__tlvHostEvent.
// Under WebKitGTK the messages are "tlv-host-call" DOM events, which a script the host puts
// into the top frame of its own page (and nowhere else) forwards; under WebView2 the channel
// is chrome.webview. Nothing else in the UI touches the raw channel: callers use the typed
// wrappers and listeners below.

interface HostReply {
  id: number
  ok: boolean
  result?: unknown
  error?: string
}

interface HostChannel {
  postMessage(message: string): void
}

/** What the host tells the page without being asked. */
export type HostEvent =
  | { type: 'drop'; paths: string[]; x: number; y: number }
  | { type: 'download'; state: 'finished' | 'failed' | 'cancelled'; path?: string; name?: string; error?: string }
  | { type: 'recovered' }

interface HostWindow {
  chrome?: { webview?: HostChannel }
  __tlvHostReply?: (reply: HostReply) => void
  __tlvHostEvent?: (event: HostEvent) => void
}

/** The DOM event a drop of files from another program raises on the element under it. */
export const kHostDropEvent = 'tlv-host-drop'

// The host's forwarding script cancels these; without a host nobody does.
const domChannel: HostChannel = {
  postMessage(message: string) {
    window.dispatchEvent(new CustomEvent('tlv-host-call', { detail: message, cancelable: true }))
  },
}

function hasDomChannel(): boolean {
  return !window.dispatchEvent(new CustomEvent('tlv-host-probe', { cancelable: true }))
}

const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>()
let nextId = 1

let cachedChannel: HostChannel | undefined | null = null

function channel(): HostChannel | undefined {
  if (cachedChannel === null) {
    const w = window as unknown as HostWindow
    cachedChannel = w.chrome?.webview ?? (hasDomChannel() ? domChannel : undefined)
  }
  return cachedChannel
}

function installReplyHandler(): void {
  const w = window as unknown as HostWindow
  if (w.__tlvHostReply) return
  w.__tlvHostReply = (reply: HostReply) => {
    const waiter = pending.get(reply.id)
    if (!waiter) return
    pending.delete(reply.id)
    if (reply.ok) waiter.resolve(reply.result ?? null)
    else waiter.reject(new Error(reply.error ?? 'host call failed'))
  }
}

/** True when the page runs inside the desktop host's web view. */
export function hasHost(): boolean {
  return channel() !== undefined
}

/**
 * Invokes a host command or service by name; fails at once when there is no host.
 * @param cmd the name, e.g. "get_tauri_conf" or "fs.read_text_file"
 * @param args named arguments
 */
export function invokeHost<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ch = channel()
  if (!ch) return Promise.reject(new Error('no desktop host'))
  installReplyHandler()
  const id = nextId++
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject })
    ch.postMessage(JSON.stringify({ id, cmd, args }))
  })
}

/** The reply of get_tauri_conf. */
export interface AppConf {
  port: number
}

export const getTauriConf = () => invokeHost<AppConf>('get_tauri_conf')
export const shutdownApiServer = () => invokeHost<null>('shutdown_api_server_command')
export const readTextFile = (path: string) => invokeHost<string>('fs.read_text_file', { path })
export const writeTextFile = (path: string, contents: string) =>
  invokeHost<null>('fs.write_text_file', { path, contents })
export const pathExists = (path: string) => invokeHost<boolean>('fs.exists', { path })
export const removeFile = (path: string) => invokeHost<null>('fs.remove_file', { path })
/** The chosen folder's absolute path, or null when the user cancels. */
export const pickFolder = () => invokeHost<string | null>('dialog.pick_folder')
/** Never comes back: the host restarts itself. */
export const relaunch = () => invokeHost<never>('process.relaunch')

const eventListeners = new Set<(event: HostEvent) => void>()

function installEventHandler(): void {
  const w = window as unknown as HostWindow
  if (w.__tlvHostEvent) return
  w.__tlvHostEvent = (event: HostEvent) => {
    if (event.type === 'drop') dispatchDrop(event.paths, event.x, event.y)
    for (const listener of eventListeners) listener(event)
  }
  // The host holds its events back until the page listens, after every load.
  invokeHost('events.ready').catch(() => {})
}

// Raised where the files were dropped: a folder pane there listens for it, anywhere else the
// event finds no listener and the drop does nothing.
function dispatchDrop(paths: string[], x: number, y: number): void {
  const target = document.elementFromPoint(x, y)
  target?.dispatchEvent(new CustomEvent<string[]>(kHostDropEvent, { detail: paths, bubbles: true }))
}

/**
 * Calls `listener` for every event the host sends; returns the function that stops it.
 * @param listener gets each event, drops included
 */
export function onHostEvent(listener: (event: HostEvent) => void): () => void {
  if (hasHost()) installEventHandler()
  eventListeners.add(listener)
  return () => eventListeners.delete(listener)
}

if (hasHost()) installEventHandler()
