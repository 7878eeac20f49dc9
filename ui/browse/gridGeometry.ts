// Geometry of the file grid: column width, number of columns and row height for a cell width
// and a view width. Used by useFileListDisplay and the virtual grid.

/** A cell's margin on each side, in pixels. */
export const kCellMargin = 8
/** Height of the name/size/date line under a picture, in pixels. */
export const kInfoLineHeight = 44
/** Rows grow by the info line only above this cell width, in pixels. */
export const kTallRowMinWidth = 160
/** The info line and tags show above this cell width, in pixels. */
export const kInfoLineMinWidth = 128

export interface GridGeometry {
  gridSize: number
  gridItems: number
  /** `first`: row height; `second`: column width. */
  itemSize: { first: number; second: number }
}

export function gridGeometry(cellWidth: number, viewWidth: number): GridGeometry {
  const gridSize = cellWidth + 2 * kCellMargin
  const gridItems = Math.floor(viewWidth / gridSize)
  const rowHeight = cellWidth > kTallRowMinWidth ? gridSize + kInfoLineHeight : gridSize
  return { gridSize, gridItems, itemSize: { first: rowHeight, second: gridSize } }
}
