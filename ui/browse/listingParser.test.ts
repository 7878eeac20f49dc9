import { describe, expect, it } from 'vitest'
import type { FileEntry } from '@/core/types'
import { ListingParser } from './listingParser'

const entry = (name: string, type: 'file' | 'dir' = 'file'): FileEntry => ({
  name,
  fullpath: `/pics/${name}`,
  type,
  date: '2024-01-02 03:04:05',
  created_time: '2024-01-02 03:04:05',
  bytes: type === 'dir' ? 0 : 1234,
  size: type === 'dir' ? '-' : '1.2 KB',
  is_under_scanned_path: false,
})

// Names with what a scanner can trip on: braces and brackets in strings, escaped quotes and
// backslashes, and characters of two, three and four UTF-8 bytes that a split can cut in half.
const kEntries = [
  entry('sub', 'dir'),
  entry('a {b} [c].png'),
  entry('say "hi" \\ there.png'),
  entry('größe-日本-🎨.png'),
  entry('last}.png'),
]
const kBody = new TextEncoder().encode(JSON.stringify({ files: kEntries }))

function parseInPieces(cuts: number[]): { entries: FileEntry[]; completeBeforeEnd: boolean } {
  const parser = new ListingParser()
  const entries: FileEntry[] = []
  let from = 0
  for (const cut of [...cuts, kBody.length]) {
    entries.push(...parser.push(kBody.subarray(from, cut)))
    from = cut
  }
  const completeBeforeEnd = parser.complete
  entries.push(...parser.end())
  return { entries, completeBeforeEnd }
}

describe('ListingParser', () => {
  it('gives the same entries wherever the body is split, once or twice', () => {
    for (let i = 0; i <= kBody.length; i++) {
      expect(parseInPieces([i]), `cut at ${i}`).toEqual({ entries: kEntries, completeBeforeEnd: true })
    }
    for (let i = 0; i <= kBody.length; i += 7) {
      for (let j = i; j <= kBody.length; j += 5) {
        expect(parseInPieces([i, j]).entries, `cuts at ${i}, ${j}`).toEqual(kEntries)
      }
    }
  })

  it('hands out each entry as soon as its closing brace is in', () => {
    const parser = new ListingParser()
    // The first two entries are ASCII, so their text offsets are byte offsets.
    const text = new TextDecoder().decode(kBody)
    const secondEnds = text.indexOf('false}', text.indexOf('a {b}')) + 'false}'.length
    expect(parser.push(kBody.subarray(0, secondEnds)).map((e) => e.name)).toEqual(['sub', 'a {b} [c].png'])
    expect(parser.complete).toBe(false)
  })

  it('reads an empty folder, and refuses a body that stops before the listing ends', () => {
    const empty = new ListingParser()
    empty.push(new TextEncoder().encode('{"files":[]}'))
    expect(empty.end()).toEqual([])

    for (const cut of [0, 10, kBody.length - 2, kBody.length - 1]) {
      const parser = new ListingParser()
      parser.push(kBody.subarray(0, cut))
      expect(() => parser.end(), `cut at ${cut}`).toThrow()
    }
  })
})
