// Whether a grid is being scrolled right now. A cell that comes into view while the grid stands
// still (a folder just opened, a resize) asks for its thumbnail at once; one that comes into view
// during a scroll waits a moment, since in a fling it is gone a frame or two later.
let lastScrollAt = -Infinity

/** How long after the last scroll event a grid still counts as moving, in ms. */
export const kGridSettleMs = 100

/** Called by a grid on each of its scroll events. */
export function noteGridScrolled(now = performance.now()) {
  lastScrollAt = now
}

export function gridIsMoving(now = performance.now()): boolean {
  return now - lastScrollAt < kGridSettleMs
}
