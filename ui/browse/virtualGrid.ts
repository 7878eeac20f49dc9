// Which rows of a fixed-row-height grid to render for a scroll position, and the API the virtual
// grid exposes to its view. Used by VirtualGrid.vue.

/** Rows are kept rendered this far beyond the visible area, above and below, in pixels. */
export const kRenderBandPx = 200

export interface RenderedRange {
  /** Index of the first rendered item. */
  start: number
  /** Index after the last rendered item. */
  end: number
}

export interface VirtualGridApi {
  /** Scrolls so that the row of `idx` is the first one in view. */
  scrollToItem: (idx: number) => void
  /** Scrolls as little as needed to show the whole row of `idx`. */
  ensureVisible: (idx: number) => void
  getRenderedRange: () => RenderedRange
  /** Whole rows that fit the visible area; one at least. */
  visibleRows: () => number
  scrollTop: () => number
  setScrollTop: (px: number) => void
  el: () => HTMLElement | undefined
  /** Moves the grid's keyboard cursor to `idx` (a file grid has one) and focuses that cell. */
  focusCursor?: (idx: number) => void
}

/** Items rendered for the viewport; one column at least, so a too-narrow view shows one per row. */
export function renderedRange(
  scrollTop: number,
  viewHeight: number,
  rowHeight: number,
  columns: number,
  count: number,
): RenderedRange {
  const cols = Math.max(1, columns)
  const rows = Math.ceil(count / cols)
  if (rows === 0 || rowHeight <= 0) return { start: 0, end: 0 }
  const firstRow = Math.max(0, Math.floor((scrollTop - kRenderBandPx) / rowHeight))
  const lastRow = Math.min(rows - 1, Math.floor((scrollTop + viewHeight + kRenderBandPx - 1) / rowHeight))
  if (lastRow < firstRow) return { start: 0, end: 0 }
  return { start: firstRow * cols, end: Math.min(count, (lastRow + 1) * cols) }
}
