// The `to` rule of a folder pane: which levels of the location stack a typed path shares, and
// walking down the rest by name. Called by useFolderLocation; kept free of views and requests.
import { ApiError } from '@/core/errorHandling'
import type { FileEntry, GlobalConf } from '@/core/types'
import { isAbsolutePath, joinPath, splitPath } from '@/store/paths'

/** One level of a folder pane's location: the segment it adds and that folder's listing. */
export interface StackEntry {
  curr: string
  files: FileEntry[]
  /** True while the listing is still arriving: `files` is its first part, in arrival order. */
  partial?: boolean
  /**
   * The sort the server was asked to send `files` in (it sorts as the pane does): a pane showing
   * that sort shows them as they came, without sorting a long listing again.
   */
  sortedAs?: string
}

export interface NavigationOps {
  /** The pane's stack; the navigation pops and (through openNext) pushes on it. */
  stack: () => StackEntry[]
  setStack: (stack: StackEntry[]) => void
  openNext: (entry: FileEntry) => Promise<void>
  refresh: () => Promise<unknown>
  conf: () => GlobalConf | undefined
  /**
   * Lists the stack's last level again from the server: a typed name that its cached listing
   * lacks may have been created since that listing.
   */
  listAgain?: () => Promise<void>
}

export class NavigationError extends Error {}

/** Segment equality: exact, or ignoring letter case on Windows. */
export function sameSegment(a: string, b: string, ignoreCase: boolean): boolean {
  return ignoreCase ? a.toLowerCase() === b.toLowerCase() : a === b
}

/** How many leading `segments` equal the stack's levels after the root. */
export function commonPrefixLength(segments: string[], stack: StackEntry[], ignoreCase: boolean): number {
  let n = 0
  while (n < segments.length && n + 1 < stack.length && sameSegment(segments[n], stack[n + 1].curr, ignoreCase)) n++
  return n
}

/**
 * Goes to `path`: keeps the shared levels, lists only the levels below them. A segment that
 * names a file stops the walk down at its folder. On failure the stack is put back as it was
 * and a NavigationError with the reason ("x not found", "global.conf load failed") is thrown.
 */
export async function navigateTo(path: string, ops: NavigationOps): Promise<void> {
  const saved = ops.stack().slice()
  try {
    const conf = ops.conf()
    const absolute = isAbsolutePath(path) ? path : joinPath(conf?.sd_cwd ?? '/', path)
    const segments = splitPath(absolute)
    if (!conf) throw new NavigationError('global.conf load failed')
    const ignoreCase = !!conf.is_win
    const shared = commonPrefixLength(segments, ops.stack(), ignoreCase)
    ops.setStack(ops.stack().slice(0, shared + 1))
    const rest = segments.slice(shared)
    if (rest.length === 0) {
      await ops.refresh()
      return
    }
    for (const segment of rest) {
      const find = () => {
        const stack = ops.stack()
        return (stack[stack.length - 1]?.files ?? []).find((f) => sameSegment(f.name, segment, ignoreCase))
      }
      let entry = find()
      if (!entry && ops.listAgain) {
        await ops.listAgain()
        entry = find()
      }
      if (!entry) throw new NavigationError(`${segment} not found`)
      await ops.openNext(entry)
    }
  } catch (e) {
    ops.setStack(saved)
    // A failed call was reported already; its text is not a reason to add to the user's.
    if (e instanceof ApiError || e instanceof NavigationError) throw e
    throw new NavigationError(e instanceof Error ? e.message : String(e))
  }
}
