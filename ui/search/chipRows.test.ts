import { describe, expect, it } from 'vitest'
import { kChipChromePx, kChipGapPx, kMaxLabelPx, packChipRows } from './chipRows'

describe('packChipRows', () => {
  const w = (label: number) => label + kChipChromePx
  it.each([
    ['fills a line to its width, then starts the next', [10, 10, 10], w(10) * 2 + kChipGapPx, [[0, 1], [2]]],
    ['a chip wider than the box gets a line of its own', [500, 10], 100, [[0], [1]]],
    ['long labels count at their cut width', [1000, 1000], w(kMaxLabelPx) * 2 + kChipGapPx, [[0, 1]]],
    ['no chips, no lines', [], 300, []],
  ])('%s', (_, labels, width, rows) => {
    expect(packChipRows(labels.length, width, (i) => labels[i])).toEqual(rows)
  })
})
