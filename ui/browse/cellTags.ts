// Which tags a grid cell shows: the user's own tags only (the index's derived tags such as model,
// sampler or prompt words stay in the preview panel), the "like" tag apart since the heart shows
// it, and no more than one line holds, the rest counted on a "+N" chip. Used by FileItem.vue.
import type { CellTag } from './useTagStore'

/** Width one tag chip is given on the line, in pixels (longer names are cut with an ellipsis). */
const kChipSlotPx = 64
/** Width kept free for the "+N" chip and the cell's padding, in pixels. */
const kReservedPx = 40

export interface CellTagChips {
  shown: CellTag[]
  /** Tags not shown; 0 for none. */
  more: number
}

export function cellTagChips(tags: readonly CellTag[], cellWidth: number): CellTagChips {
  const own = tags.filter((tag) => tag.type === 'custom' && tag.name !== 'like')
  const fit = Math.max(1, Math.floor((cellWidth - kReservedPx) / kChipSlotPx))
  if (own.length <= fit) return { shown: own, more: 0 }
  return { shown: own.slice(0, fit), more: own.length - fit }
}
