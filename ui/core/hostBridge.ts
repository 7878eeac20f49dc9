// The page's one channel to the desktop host. Messages go out as {id, cmd, args}; the host
// answers by calling window.__tlvHostReply({id, ok, result | error}). Under WebKitGTK the
// channel is the script message handler "tlv"; under WebView2 it is chrome.webview. Nothing
// else in the UI touches the raw channel: callers use the typed wrappers below.

interface HostReply {
  id: number
  ok: boolean
  result?: unknown
  error?: string
}

interface HostChannel {
  postMessage(message: string): void
}

interface HostWindow {
  webkit?: { messageHandlers?: { tlv?: HostChannel } }
  chrome?: { webview?: HostChannel }
  __tlvHostReply?: (reply: HostReply) => void
}

const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>()
let nextId = 1

function channel(): HostChannel | undefined {
  const w = window as unknown as HostWindow
  return w.webkit?.messageHandlers?.tlv ?? w.chrome?.webview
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
