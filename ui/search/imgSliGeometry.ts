// The arithmetic of the image comparison: which edge fits the pictures, and where each side's
// picture sits so that both are centred on the comparison wherever the divider stands. Used by
// ImgSliComparePane and ImgSliSide.

/** Width of the divider between the two panes, in pixels. */
export const kDividerPx = 4

export type MaxEdge = 'width' | 'height'
export type Side = 'left' | 'right'

/** "width" when the picture is wider in proportion than the box it is shown in, else "height". */
export function fitEdge(imgWidth: number, imgHeight: number, boxWidth: number, boxHeight: number): MaxEdge {
  if (!(imgHeight > 0) || !(boxHeight > 0)) return 'height'
  return imgWidth / imgHeight > boxWidth / boxHeight ? 'width' : 'height'
}

/** Divider steps of the arrow keys, in percent of the comparison's width (with Shift: large). */
export const kDividerStep = 2
export const kDividerBigStep = 10

/** The divider's place after one arrow key press in `direction` (-1 left, 1 right), kept in 0..100. */
export function moveDivider(percent: number, direction: -1 | 1, big = false): number {
  return Math.min(100, Math.max(0, percent + direction * (big ? kDividerBigStep : kDividerStep)))
}

/**
 * Where one side's picture goes: `anchor` is the pane edge it starts against, then it moves by
 * `selfFraction` of its own width plus `px` pixels (positive is to the right).
 */
export interface SidePlacement {
  anchor: 'left' | 'right'
  selfFraction: number
  px: number
}

/**
 * @param percent the left pane's width as a percentage of the split view
 * @param containerWidth the comparison's width in pixels
 */
export function sidePlacement(side: Side, percent: number, containerWidth: number): SidePlacement {
  const d = ((percent - 50) / 100) * containerWidth
  // The left picture's right edge starts on the divider, the right picture's left edge just
  // after it; half a picture width and d pixels bring both back to the comparison's middle.
  return side === 'left'
    ? { anchor: 'right', selfFraction: 0.5, px: -d }
    : { anchor: 'left', selfFraction: -0.5, px: -d - kDividerPx }
}

/** The CSS transform of a placement, with the vertical centring. */
export function placementTransform(p: SidePlacement): string {
  return `translate(calc(${p.selfFraction * 100}% + ${p.px}px), -50%)`
}
