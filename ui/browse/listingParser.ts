// Reads the `{"files": [...]}` answer of /files while it arrives: bytes go in as the response
// body delivers them, whole entries come out as soon as their closing brace is in. Used by the
// folder listing call (api.ts), so a pane can draw the first screen of a long listing before
// the rest has arrived.
import type { FileEntry } from '@/core/types'

const kOpenBrace = 0x7b
const kCloseBrace = 0x7d
const kOpenBracket = 0x5b
const kCloseBracket = 0x5d
const kQuote = 0x22
const kBackslash = 0x5c

export class ListingParser {
  private readonly decoder = new TextDecoder()
  /** Text received and not yet handed out as entries. */
  private text = ''
  /** Where the scan goes on in `text`. */
  private at = 0
  /** Nesting of objects and arrays at `at`: 1 inside the outer object, 2 inside "files". */
  private depth = 0
  private inString = false
  private escaped = false
  /** Start in `text` of the first entry not yet handed out; -1 when none has begun. */
  private pendingStart = -1
  private closed = false

  /** Whether the whole listing, up to its last closing brace, has been read. */
  get complete(): boolean {
    return this.closed
  }

  /** Takes the next bytes of the body; returns the entries completed by them, in order. */
  push(bytes: Uint8Array): FileEntry[] {
    this.text += this.decoder.decode(bytes, { stream: true })
    return this.scan()
  }

  /**
   * The end of the body. Throws when it ended before the listing did (a broken-off answer),
   * so a part is never taken for the whole folder.
   */
  end(): FileEntry[] {
    this.text += this.decoder.decode()
    const last = this.scan()
    if (!this.closed) throw new Error('The folder listing ended before its last entry')
    return last
  }

  private scan(): FileEntry[] {
    if (this.closed) return []
    const text = this.text
    let lastEnd = -1
    let i = this.at
    for (; i < text.length; i++) {
      const c = text.charCodeAt(i)
      if (this.inString) {
        if (this.escaped) this.escaped = false
        else if (c === kBackslash) this.escaped = true
        else if (c === kQuote) this.inString = false
        continue
      }
      if (c === kQuote) this.inString = true
      else if (c === kOpenBrace || c === kOpenBracket) {
        if (this.depth === 2 && c === kOpenBrace && this.pendingStart < 0) this.pendingStart = i
        this.depth++
      } else if (c === kCloseBrace || c === kCloseBracket) {
        this.depth--
        if (this.depth === 2 && c === kCloseBrace) lastEnd = i + 1
        if (this.depth === 0) {
          this.closed = true
          i = text.length
          break
        }
      }
    }
    this.at = i
    if (lastEnd < 0) return []
    // The finished entries with the commas between them make one JSON array: one parse for
    // the lot, no slicing per entry.
    const entries = JSON.parse(`[${text.slice(this.pendingStart, lastEnd)}]`) as FileEntry[]
    this.text = text.slice(lastEnd)
    this.at -= lastEnd
    this.pendingStart = -1
    // An entry begun after the last finished one starts again from the new text's start.
    if (this.depth > 2) this.pendingStart = this.text.indexOf('{')
    return entries
  }
}
