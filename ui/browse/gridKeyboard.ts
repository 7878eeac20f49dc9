// The keys of a file grid as plain rules: where the cursor goes for a navigation key, and the
// selection a Shift move leaves. Used by FileGrid.vue, which owns the one keydown listener.

export interface GridShape {
  /** Cells per row; one at least. */
  columns: number
  /** Number of entries in the grid. */
  count: number
  /** Rows one Page Up / Page Down moves by; one at least. */
  pageRows: number
}

/**
 * The cursor after a navigation key pressed at `cursor` (-1: no cursor yet, the first key lands
 * on the first cell), or null for a key that does not move the cursor. Moves stop at the edges.
 */
export function cursorAfterKey(key: string, cursor: number, shape: GridShape): number | null {
  const { count } = shape
  if (count === 0) return null
  const columns = Math.max(1, shape.columns)
  const page = columns * Math.max(1, shape.pageRows)
  const clamp = (i: number) => Math.min(count - 1, Math.max(0, i))
  if (cursor < 0 || cursor >= count) {
    return key in kMoves ? (key === 'End' ? count - 1 : 0) : null
  }
  const move = kMoves[key]
  if (!move) return null
  return clamp(move(cursor, columns, page, count))
}

type Move = (cursor: number, columns: number, page: number, count: number) => number

const kMoves: Record<string, Move> = {
  ArrowLeft: (c) => c - 1,
  ArrowRight: (c) => c + 1,
  ArrowUp: (c, cols) => (c - cols >= 0 ? c - cols : c),
  ArrowDown: (c, cols, _p, n) => (c + cols < n ? c + cols : c),
  Home: () => 0,
  End: (_c, _cols, _p, n) => n - 1,
  PageUp: (c, _cols, page) => c - page,
  PageDown: (c, _cols, page) => c + page,
}

/** The indices from `anchor` to `cursor`, both included, in ascending order. */
export function rangeSelection(anchor: number, cursor: number): number[] {
  const lo = Math.min(anchor, cursor)
  const hi = Math.max(anchor, cursor)
  return Array.from({ length: hi - lo + 1 }, (_, k) => lo + k)
}

/** `selected` with `idx` added, or removed when it was there. */
export function toggledSelection(selected: number[], idx: number): number[] {
  return selected.includes(idx) ? selected.filter((i) => i !== idx) : [...selected, idx]
}
