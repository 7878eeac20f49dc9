import { describe, expect, it } from 'vitest'
import { cursorAfterKey, rangeSelection, toggledSelection } from './gridKeyboard'

// 10 entries in rows of 4 (the last row holds 8 and 9), 2 rows a page.
const shape = { columns: 4, count: 10, pageRows: 2 }

describe('grid keys', () => {
  it.each([
    // key, from, to
    ['ArrowRight', 0, 1],
    ['ArrowRight', 9, 9],
    ['ArrowLeft', 4, 3],
    ['ArrowLeft', 0, 0],
    ['ArrowDown', 1, 5],
    ['ArrowDown', 6, 6], // no cell below 6 in the short last row
    ['ArrowUp', 5, 1],
    ['ArrowUp', 2, 2],
    ['Home', 7, 0],
    ['End', 2, 9],
    ['PageDown', 1, 9],
    ['PageDown', 0, 8],
    ['PageUp', 9, 1],
    ['PageUp', 3, 0],
    // no cursor yet: any move lands on the first cell, End on the last
    ['ArrowDown', -1, 0],
    ['End', -1, 9],
  ])('%s from %i goes to %i', (key, from, to) => {
    expect(cursorAfterKey(key, from, shape)).toBe(to)
  })

  it('ignores other keys and empty grids', () => {
    expect(cursorAfterKey('Enter', 3, shape)).toBeNull()
    expect(cursorAfterKey('a', -1, shape)).toBeNull()
    expect(cursorAfterKey('ArrowDown', 0, { ...shape, count: 0 })).toBeNull()
  })

  it('Shift ranges run from the anchor either way; Space toggles one entry', () => {
    expect(rangeSelection(5, 2)).toEqual([2, 3, 4, 5])
    expect(rangeSelection(2, 2)).toEqual([2])
    expect(toggledSelection([1, 4], 4)).toEqual([1])
    expect(toggledSelection([1], 4)).toEqual([1, 4])
  })
})
