// Path arithmetic on the texts the server sends. Inside the page every path uses "/" as
// separator; Windows drives appear as "C:". Used by the store, the folder pane and search views.

/** Collapses separators and "." / ".." pieces; keeps a leading "/". Empty in, empty out. */
export function normalizePath(p: string | null | undefined): string {
  if (!p) return ''
  const slashed = p.replace(/\\/g, '/').replace(/\/{2,}/g, '/')
  const kept: string[] = []
  for (const piece of slashed.split('/')) {
    if (piece === '..') kept.pop()
    else if (piece !== '' && piece !== '.') kept.push(piece)
  }
  const joined = kept.join('/')
  return slashed.startsWith('/') ? `/${joined}` : joined
}

/** Joins with "/", normalises, and keeps a trailing "/" when the last argument has one. */
export function joinPath(...parts: string[]): string {
  if (parts.length === 0) return ''
  const joined = normalizePath(parts.join('/'))
  const last = parts[parts.length - 1]
  return last.endsWith('/') && !joined.endsWith('/') ? `${joined}/` : joined
}

/** True for "/..." and for a drive letter followed by ":" (either case). */
export function isAbsolutePath(p: string): boolean {
  const n = normalizePath(p)
  return n.startsWith('/') || /^[a-zA-Z]:/.test(n)
}

/** `p` when it is absolute, else `p` joined onto `base`; normalised either way. */
export function resolvePath(p: string, base: string): string {
  return normalizePath(isAbsolutePath(p) ? p : joinPath(base, p))
}

/** The non-empty segments of `p`; a leading drive segment gets its "/" back ("C:/"). */
export function splitPath(p: string): string[] {
  const segments = normalizePath(p).split('/').filter((s) => s !== '')
  if (segments.length > 0 && segments[0].endsWith(':')) segments[0] += '/'
  return segments
}

/**
 * A path cut before its last segment, so a view can elide the head and keep the name in view:
 * "/a/b/name" gives head "/a/b/" and tail "name"; a trailing separator stays with the tail.
 */
export function splitLastSegment(p: string): { head: string; tail: string } {
  const trimmed = p.replace(/[\\/]+$/, '')
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1
  if (cut <= 0 || cut >= trimmed.length) return { head: '', tail: p }
  return { head: p.slice(0, cut), tail: p.slice(cut) }
}
