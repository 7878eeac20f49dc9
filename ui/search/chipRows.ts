// Packing chips into lines for a virtualised tag group: each chip's width is estimated from its
// label's text width, so that a group of 60,000 tags is laid out without putting a node per tag
// into the page. Plain functions; the measuring is passed in.

/** Horizontal space of a chip beside its label: padding, border, sign and remove control. */
export const kChipChromePx = 40
/** The widest a chip label gets before it is cut with an ellipsis (see TagChipBlock). */
export const kMaxLabelPx = 256
/** Space between chips on a line. */
export const kChipGapPx = 6

/**
 * Lines of chip indices for a box `width` wide, in order; every line holds at least one chip.
 * `labelWidth(i)` is the text width of chip i's label.
 */
export function packChipRows(count: number, width: number, labelWidth: (i: number) => number): number[][] {
  const rows: number[][] = []
  let row: number[] = []
  let used = 0
  for (let i = 0; i < count; i++) {
    const w = Math.min(labelWidth(i), kMaxLabelPx) + kChipChromePx
    const needed = row.length ? used + kChipGapPx + w : w
    if (row.length && needed > width) {
      rows.push(row)
      row = [i]
      used = w
    } else {
      row.push(i)
      used = needed
    }
  }
  if (row.length) rows.push(row)
  return rows
}

/** A text-width measure for a CSS font through a canvas; a rough per-character one without it. */
export function textMeasure(font: string): (text: string) => number {
  const ctx = typeof document !== 'undefined' ? document.createElement('canvas').getContext?.('2d') : null
  if (!ctx) return (text) => text.length * 7
  ctx.font = font
  return (text) => ctx.measureText(text).width
}
