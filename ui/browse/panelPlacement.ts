// Placement of the preview's floating panel: defaults, the stored record, and the rules that keep
// it inside the window while it is moved, resized or the window changes. Used by
// usePanelDragResize and fullScreenContextMenu.

export interface PanelPlacement {
  left: number
  top: number
  width: number
  height: number
  expanded: boolean
}

export const kDefaultPlacement: PanelPlacement = { left: 100, top: 100, width: 512, height: 384, expanded: true }
/** The local-storage key of the panel's placement. */
export const kPlacementStorageKey = 'tlv.fullScreenContextMenu.placement'

/** The stored record over the defaults; a negative left or top brings back the whole default. */
export function parsePlacement(raw: string | null): PanelPlacement {
  try {
    const stored = raw ? JSON.parse(raw) : null
    if (!stored || typeof stored !== 'object') return { ...kDefaultPlacement }
    const merged = { ...kDefaultPlacement, ...stored } as PanelPlacement
    if (merged.left < 0 || merged.top < 0) return { ...kDefaultPlacement }
    return merged
  } catch {
    return { ...kDefaultPlacement }
  }
}

export interface Box {
  left: number
  top: number
  width: number
  height: number
}

/** Moves the box left (up) until it fits; when it cannot, at 0 with the window's width (height). */
export function keepInWindow(box: Box, winWidth: number, winHeight: number): Box {
  const fit = (pos: number, size: number, limit: number): [number, number] => {
    if (pos + size <= limit) return [pos, size]
    const moved = limit - size
    return moved < 0 ? [0, limit] : [moved, size]
  }
  const [left, width] = fit(box.left, box.width, winWidth)
  const [top, height] = fit(box.top, box.height, winHeight)
  return { left, top, width, height }
}

/** A moved position limited to the window: never negative, never past the far edge. */
export function clampMove(pos: number, size: number, limit: number): number {
  if (pos < 0) return 0
  return pos + size > limit ? limit - size : pos
}

/** A resized length limited to the space left of (above) the far edge; no minimum. */
export function clampResize(pos: number, size: number, limit: number): number {
  return pos + size > limit ? limit - pos : size
}
