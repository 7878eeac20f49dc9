// The small rules of the file list, the drag payload, the preview and its panel, as tables.
import { cellTagChips } from './cellTags'
import { describe, expect, it } from 'vitest'
import type { FileEntry } from '@/core/types'
import { gridGeometry } from './gridGeometry'
import { actionTargets, selectionAfterClick } from './selection'
import { buildTransferData, draggedEntries, parseTransferData, pathsHiddenByRemoval } from './fileTransfer'
import { findImageIndex } from './previewStepping'
import { outpaintPrompts, positivePrompt } from './genInfo'
import { clampMove, clampResize, keepInWindow, parsePlacement, kDefaultPlacement } from './panelPlacement'
import { tagColorIndex } from './tagColor'
import { renderedRange } from './virtualGrid'

const f = (name: string, type = 'file'): FileEntry => ({
  name,
  fullpath: `/d/${name}`,
  type,
  date: '',
  created_time: '',
  bytes: 0,
  size: '',
})
const none = { shiftKey: false, ctrlKey: false, metaKey: false }
const shift = { ...none, shiftKey: true }
const ctrl = { ...none, ctrlKey: true }
const cmd = { ...none, metaKey: true }

describe('selection', () => {
  it('follows a Shift / Ctrl / Cmd click sequence', () => {
    const steps: [number, typeof none, number[]][] = [
      [2, shift, [2]],
      [7, shift, [2, 3, 4, 5, 6, 7]],
      [4, ctrl, [2, 3, 5, 6, 7]],
      [9, shift, [2, 3, 4, 5, 6, 7, 8, 9]],
      [3, shift, [2, 4, 5, 6, 7, 8, 9]],
      [1, cmd, [2, 4, 5, 6, 7, 8, 9, 1]],
    ]
    let sel: number[] = []
    for (const [idx, mods, expected] of steps) {
      sel = selectionAfterClick(sel, idx, mods)!
      expect(sel).toEqual(expected)
    }
    expect(selectionAfterClick(sel, 0, none)).toBeNull()
  })

  it('targets the selection only when the entry is in it', () => {
    const files = ['a', 'b', 'c', 'd', 'e', 'g'].map((n) => f(n))
    expect(actionTargets(files, [4, 0, 1], 0).map((x) => x.name)).toEqual(['e', 'a', 'b'])
    expect(actionTargets(files, [4, 0, 1], 5).map((x) => x.name)).toEqual(['g'])
  })
})

describe('gridGeometry', () => {
  it.each([
    // [cellWidth, viewWidth, columns, rowHeight]
    [256, 500, 1, 316],
    [256, 600, 2, 316],
    [128, 600, 4, 144],
    [160, 600, 3, 176],
    [192, 600, 2, 252],
    [256, 100, 0, 316],
  ])('cell %i in %i px: %i columns, rows of %i', (cell, width, cols, row) => {
    const g = gridGeometry(cell, width)
    expect([g.gridItems, g.itemSize.first, g.itemSize.second]).toEqual([cols, row, cell + 16])
  })
})

describe('drag payload', () => {
  const files = ['a.png', 'b.png', 'c.png', 'sub'].map((n) => f(n, n === 'sub' ? 'dir' : 'file'))

  it.each([
    // [selection, dragged index, carried names]
    [[0, 1, 2], 2, ['c.png', 'a.png', 'b.png']],
    [[0, 1, 2], 3, ['sub']],
    [[], 1, ['b.png']],
  ])('selection %j dragged at %i carries %j', (sel, idx, expected) => {
    const data = buildTransferData(draggedEntries(files, sel, idx), '/d')
    expect(data.nodes.map((n) => n.name)).toEqual(expected)
    expect(data.path).toEqual(data.nodes.map((n) => n.fullpath))
    expect(data.includeDir).toBe(expected.includes('sub'))
  })

  it('marks search results and round-trips through JSON in field order', () => {
    const data = buildTransferData([files[0]], '')
    expect(Object.keys(data)).toEqual(['includeDir', 'loc', 'path', 'nodes', '__id'])
    expect(data.loc).toBe('search-result')
    expect(parseTransferData(JSON.stringify(data))).toEqual(data)
  })

  it.each(['', 'a text selection', '{"__id":"other"}', 'null', '[1]', '42'])('is not read from %j', (text) => {
    expect(parseTransferData(text)).toBeNull()
  })

  it('hides the caption file of a removed picture, only for pictures', () => {
    expect(pathsHiddenByRemoval(['/a/x.png', '/a/clip.mp4', '/a/v1.2_final.JPG', '/a/dir.d'])).toEqual([
      '/a/x.png',
      '/a/x.txt',
      '/a/clip.mp4',
      '/a/v1.2_final.JPG',
      '/a/v1.2_final.txt',
      '/a/dir.d',
    ])
  })
})

describe('preview stepping', () => {
  const list = ['1.png', '2.mp4', '3.jpg', 'dir', '4.mov', '5.webp'].map((n) => f(n, n === 'dir' ? 'dir' : 'file'))
  it.each([
    [0, 'next', 2],
    [2, 'next', 5],
    [5, 'next', -1],
    [5, 'prev', 2],
    [0, 'prev', -1],
  ] as const)('from %i %s lands on %i', (from, dir, expected) => {
    expect(findImageIndex(list, from, dir)).toBe(expected)
  })
})

describe('generation text', () => {
  it.each([
    ['a cat, best\nquality\nNegative prompt: ugly\nSteps: 20', 'a cat, best\nquality'],
    ['  one line only  \nSteps: 20, Seed: 1', 'one line only'],
    ['', ''],
  ])('positive prompt of %j', (text, expected) => {
    expect(positivePrompt(text)).toBe(expected)
  })

  it.each([
    ['a cat\nNegative prompt: ugly\nSteps: 20', { prompt: 'a cat', negPrompt: 'ugly' }],
    ['a cat', { prompt: 'a cat', negPrompt: '' }],
  ])('outpaint prompts of %j', (text, expected) => {
    expect(outpaintPrompts(text)).toEqual(expected)
  })
})

describe('panel placement', () => {
  it.each([
    [null, kDefaultPlacement],
    ['not json', kDefaultPlacement],
    ['{"left":-20,"top":5,"width":300}', kDefaultPlacement],
    ['{"left":20,"width":300,"expanded":false}', { ...kDefaultPlacement, left: 20, width: 300, expanded: false }],
  ])('reads %j', (raw, expected) => {
    expect(parsePlacement(raw)).toEqual(expected)
  })

  it.each([
    // [box, window, kept box]
    [{ left: 100, top: 100, width: 512, height: 384 }, [1920, 1080], { left: 100, top: 100, width: 512, height: 384 }],
    [{ left: 900, top: 800, width: 512, height: 384 }, [1000, 1000], { left: 488, top: 616, width: 512, height: 384 }],
    [{ left: 100, top: 100, width: 1200, height: 384 }, [1000, 300], { left: 0, top: 0, width: 1000, height: 300 }],
  ])('keeps %j inside %j', (box, [w, h], expected) => {
    expect(keepInWindow(box, w, h)).toEqual(expected)
  })

  it.each([
    [-5, 100, 1000, 0],
    [950, 100, 1000, 900],
    [300, 100, 1000, 300],
  ])('a move to %i of a %i px panel in %i px stops at %i', (pos, size, limit, expected) => {
    expect(clampMove(pos, size, limit)).toBe(expected)
  })

  it('resizes up to the far edge, with no minimum', () => {
    expect(clampResize(600, 500, 1000)).toBe(400)
    expect(clampResize(100, 5, 1000)).toBe(5)
  })
})

describe('tag colours', () => {
  // Reference values from Python: float(int.from_bytes(sha256(name), 'big')) % 72. The exact
  // integer remainder differs (70, 31, 32), so these catch a digest reduced without rounding.
  it.each([
    ['cat', 8],
    ['like', 48],
    ['猫', 16],
  ])('%s has palette index %i', (name, expected) => {
    expect(tagColorIndex(name)).toBe(expected)
  })
})

describe('virtual grid band', () => {
  // Rows of 100 px, 4 columns, 10,000 items, a 600 px view: rows within 200 px either side.
  it.each([
    // [scrollTop, first item, item after last]
    [0, 0, 32], // rows 0..7 (0..800 px)
    [1000, 32, 72], // rows 8..17 (800..1800 px)
    [249_400, 9968, 10000], // the end: rows clipped to the last
  ])('at scrollTop %i renders items %i to %i', (top, start, end) => {
    expect(renderedRange(top, 600, 100, 4, 10_000)).toEqual({ start, end })
  })

  it('keeps one item per row when no column fits, and nothing for an empty list', () => {
    expect(renderedRange(0, 300, 100, 0, 10)).toEqual({ start: 0, end: 5 })
    expect(renderedRange(0, 300, 100, 3, 0)).toEqual({ start: 0, end: 0 })
  })
})

describe('cell tags', () => {
  const tag = (id: number, name: string, type = 'custom') => ({ id, name, type })
  const indexed = [tag(1, 'like'), tag(2, 'euler a', 'Sampler'), tag(3, 'fox', 'pos'), tag(4, 'cat'), tag(5, 'keep'), tag(6, 'sky')]

  it.each([
    // cell width, shown names, "+N"
    [512, ['cat', 'keep', 'sky'], 0],
    [168, ['cat', 'keep'], 1],
    [64, ['cat'], 2],
  ])('a %i px cell shows the custom tags %j and +%i, never derived tags or "like"', (width, names, more) => {
    const chips = cellTagChips(indexed, width)
    expect(chips.shown.map((t) => t.name)).toEqual(names)
    expect(chips.more).toBe(more)
  })
})
