import { describe, expect, it } from 'vitest'
import type { FileEntry, Tag } from '@/core/types'
import { splitFolderList } from './folderList'
import { indexButtonKey, needsIndexUpdate, progressText } from './indexStatus'
import {
  addTagOutcome,
  dropUnknownTags,
  listsEveryTag,
  filterTagOptions,
  groupTags,
  indexTagOptions,
  longTagLabel,
  sortTagsByCount,
  tagLabel,
  toggleChip,
} from './tagRules'
import { dropPortVisible } from './useImgSliStore'
import { typeTitle } from './typeTitle'
import { fitEdge, kDividerPx, sidePlacement } from './imgSliGeometry'
import type { TagSearchQuery } from '@/workspace/types'

const tag = (id: number, name: string, type: string, count = 1, display_name?: string): Tag => ({
  id,
  name,
  type,
  count,
  ...(display_name ? { display_name } : {}),
})

describe('splitFolderList', () => {
  it.each([
    ['D:/a, D:/b\n  D:/c  ,', ['D:/a', 'D:/b', 'D:/c']],
    ['', []],
    [undefined, []],
    ['/x\r\n/y', ['/x', '/y']],
    ['/x,/x,,  ,\n', ['/x', '/x']],
    // Only the ASCII comma separates.
    ['/a，b', ['/a，b']],
  ])('%j -> %j', (text, expected) => {
    expect(splitFolderList(text)).toEqual(expected)
  })
})

describe('tag ordering and labels', () => {
  it('sorts by count, largest first, equal counts in the server order', () => {
    const sorted = sortTagsByCount([tag(1, 'a', 'pos', 5), tag(2, 'b', 'pos', 40), tag(3, 'c', 'pos', 5), tag(4, 'd', 'pos', 7)])
    expect(sorted.map((t) => t.id)).toEqual([2, 4, 1, 3])
  })

  it('groups in the fixed type order, unknown types after the known ones, custom first', () => {
    const sorted = sortTagsByCount([
      tag(1, 'Euler', 'Sampler', 90),
      tag(2, 'mystery', 'Weird', 80),
      tag(3, '512x512', 'size', 70),
      tag(4, 'fox', 'pos', 60),
      tag(5, 'like', 'custom', 0),
      tag(6, 'other', 'Another', 85),
      tag(7, 'R-ESRGAN', 'Postprocess upscaler', 3),
      tag(8, 'detail', 'lora', 4),
    ])
    const groups = groupTags(sorted)
    expect(groups.map((g) => g.type)).toEqual(['custom', 'lora', 'pos', 'size', 'Postprocess upscaler', 'Sampler', 'Another', 'Weird'])
    expect(groupTags([], { withCustom: true })).toEqual([{ type: 'custom', tags: [] }])
  })

  it.each([
    ['lora', 'LoRA'],
    ['lyco', 'LyCORIS'],
    ['custom', 'Custom'],
    ['pos', 'Positive Prompt'],
    ['Postprocess upscaler', 'Postprocess upscaler'],
    ['Weird.type', 'Weird.type'],
  ])('the group of type %j is titled %j', (type, title) => {
    expect(typeTitle(type)).toBe(title)
  })

  it.each([
    [tag(1, 'euler_a', 'Sampler', 1, 'Euler a'), 'Euler a : euler_a', '[Sampler] Euler a : euler_a'],
    [tag(2, 'fox', 'pos'), 'fox', '[pos] fox'],
    [{ ...tag(3, 'fox', 'pos'), display_name: '' }, 'fox', '[pos] fox'],
  ])('labels %j', (t, short, long) => {
    expect(tagLabel(t)).toBe(short)
    expect(longTagLabel(t)).toBe(long)
  })

  it('filters picker options ignoring case, earliest match first, ties in count order', () => {
    const sorted = sortTagsByCount([
      tag(1, 'a red FOX', 'pos', 9), // "[pos] a red FOX": match at 12
      tag(2, 'fox', 'pos', 8), //        "[pos] fox": match at 6
      tag(3, 'Foxglove', 'lora', 7), //  "[lora] Foxglove": match at 7
      tag(4, 'fox tail', 'pos', 6), //   "[pos] fox tail": match at 6, after id 2 by count
      tag(5, 'wolf', 'pos', 10),
    ])
    const got = filterTagOptions(indexTagOptions(sorted), 'fOx')
    expect(got.map((o) => [o.tag.id, o.at])).toEqual([
      [2, 6],
      [4, 6],
      [3, 7],
      [1, 12],
    ])
    expect(filterTagOptions(indexTagOptions(sorted), '').map((o) => o.tag.id)).toEqual([5, 1, 2, 3, 4])
  })

  it('a chip click on a chosen tag takes it out of every list, on any other adds it to the exact list', () => {
    const q: TagSearchQuery = { and_tags: [1], or_tags: [2, 3], not_tags: [4] }
    toggleChip(q, 5)
    expect(q).toEqual({ and_tags: [1, 5], or_tags: [2, 3], not_tags: [4] })
    toggleChip(q, 4)
    expect(q.not_tags).toEqual([])
    const twice: TagSearchQuery = { and_tags: [7], or_tags: [7], not_tags: [] }
    toggleChip(twice, 7)
    expect(twice).toEqual({ and_tags: [], or_tags: [], not_tags: [] })
  })
})

describe('the custom tag answer', () => {
  const view = [tag(1, 'like', 'custom'), tag(2, 'fox', 'pos')]
  it.each([
    ['a new custom tag', tag(9, 'keep', 'custom'), { otherType: false, exists: false }],
    ['an existing custom tag', tag(1, 'like', 'custom'), { otherType: false, exists: true }],
    ['a listed tag of another type', tag(2, 'fox', 'pos'), { otherType: true, exists: true }],
    ['an unlisted tag of another type', tag(3, 'wolf', 'pos'), { otherType: true, exists: false }],
  ])('%s', (_, answer, expected) => {
    expect(addTagOutcome(view, answer)).toEqual(expected)
  })
})

describe('index status', () => {
  it.each([
    [undefined, false, 'search'],
    [{ img_count: 0, expired: false, tags: [] }, true, 'generateIndexHint'],
    [{ img_count: 0, expired: true, tags: [] }, true, 'generateIndexHint'],
    [{ img_count: 12, expired: true, tags: [] }, true, 'UpdateIndex'],
    [{ img_count: 12, expired: false, tags: [] }, false, 'search'],
    [{ expired: false, tags: [] } as never, true, 'UpdateIndex'],
  ])('%j: needs update %s, button %s', (info, needs, key) => {
    expect(needsIndexUpdate(info)).toBe(needs)
    expect(indexButtonKey(info)).toBe(key)
  })

  it.each([
    [undefined, ''],
    [{ running: false, phase: 'idle', done: 5, total: 9 }, ''],
    [{ running: true, phase: 'walking', done: 0, total: 0 }, ''],
    [{ running: true, phase: 'reading', done: 37, total: 120 }, '37 / 120'],
  ])('progress %j reads %j', (p, text) => {
    expect(progressText(p)).toBe(text)
  })
})

describe('image comparison', () => {
  const f = { name: 'a.png', fullpath: '/a.png' } as FileEntry
  it.each([
    [{ fileDragging: true, opened: false, imgSliActived: false }, true],
    [{ fileDragging: false, left: f, opened: false, imgSliActived: false }, true],
    [{ fileDragging: false, right: f, opened: false, imgSliActived: false }, true],
    [{ fileDragging: false, opened: true, imgSliActived: false }, true],
    [{ fileDragging: false, opened: false, imgSliActived: false }, false],
    [{ fileDragging: true, left: f, opened: true, imgSliActived: true }, false],
  ])('drop port for %j shows: %s', (s, shown) => {
    expect(dropPortVisible(s)).toBe(shown)
  })

  // Where each picture's centre lands, in the comparison's coordinates: the left pane spans
  // [0, p*W], the right pane starts after the divider.
  function centres(percent: number, W: number, w: number) {
    const leftEdge = (percent / 100) * W
    const place = (side: 'left' | 'right') => {
      const p = sidePlacement(side, percent, W)
      const start = p.anchor === 'right' ? leftEdge - w : leftEdge + kDividerPx
      return start + p.selfFraction * w + p.px + w / 2
    }
    return [place('left'), place('right')]
  }

  it.each([
    [50, 1000, 1000],
    [50, 1000, 300],
    [70, 1000, 1000],
    [70, 1000, 300],
    [12.5, 800, 640],
  ])('at %s %% (W %s, picture %s px) both pictures are centred on the middle', (percent, W, w) => {
    const [l, r] = centres(percent, W, w)
    expect(l).toBeCloseTo(W / 2)
    expect(r).toBeCloseTo(W / 2)
  })

  it('offsets at 50 % and 70 %', () => {
    expect(sidePlacement('left', 50, 1000)).toEqual({ anchor: 'right', selfFraction: 0.5, px: -0 })
    expect(sidePlacement('right', 50, 1000)).toEqual({ anchor: 'left', selfFraction: -0.5, px: -4 })
    expect(sidePlacement('left', 70, 1000).px).toBeCloseTo(-200)
    expect(sidePlacement('right', 70, 1000).px).toBeCloseTo(-204)
  })

  it.each([
    [1600, 900, 1280, 800, 'width'],
    [900, 1600, 1280, 800, 'height'],
    [1280, 800, 1280, 800, 'height'],
    [100, 0, 1280, 800, 'height'],
  ])('a %sx%s picture in a %sx%s body is fitted by %s', (iw, ih, bw, bh, edge) => {
    expect(fitEdge(iw, ih, bw, bh)).toBe(edge)
  })
})

describe('dropUnknownTags and listsEveryTag', () => {
  const tag = (id: number, type = 'pos'): Tag => ({ id, name: `t${id}`, type, count: 1 })
  it('drops ids the full list lacks from every kind, and tells a limited list from a full one', () => {
    const q = { and_tags: [1, 2], or_tags: [3], not_tags: [4, 1] }
    expect(dropUnknownTags(q, new Set([1, 4]))).toBe(true)
    expect(q).toEqual({ and_tags: [1], or_tags: [], not_tags: [4, 1] })
    expect(dropUnknownTags(q, new Set([1, 4]))).toBe(false)
    const tags = [tag(1), tag(2), tag(3, 'Model')]
    expect(listsEveryTag(tags, undefined)).toBe(true)
    expect(listsEveryTag(tags, { pos: 2, Model: 1 })).toBe(true)
    expect(listsEveryTag(tags, { pos: 250, Model: 1 })).toBe(false)
  })
})
