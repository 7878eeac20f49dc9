import { describe, expect, it } from 'vitest'
import type { FileEntry } from '@/core/types'
import type { SortMethod } from './sortFiles'
import { sortFiles, sortMethodLabels, sortMethods } from './sortFiles'

function entry(name: string, fields: Partial<FileEntry> = {}): FileEntry {
  return { name, fullpath: `/p/${name}`, type: 'file', date: '', created_time: '', bytes: 0, size: '', ...fields }
}

// Four files whose order differs under each criterion, plus a folder that must lead every time.
const files = [
  entry('b.png', { date: '2023-05-01 10:00:00', created_time: '2023-01-03 00:00:00', bytes: 300 }),
  entry('C.png', { date: '2023-05-01 09:00:00', created_time: '2023-01-01 00:00:00', bytes: 100 }),
  entry('a.png', { date: '2023-05-02 08:00:00', created_time: '2023-01-02 00:00:00', bytes: 200 }),
  entry('dir', { type: 'dir', date: '2020-01-01 00:00:00', created_time: '2030-01-01 00:00:00', bytes: 999 }),
]

describe('sortFiles', () => {
  it.each<[SortMethod, string[]]>([
    ['date-asc', ['dir', 'C.png', 'b.png', 'a.png']],
    ['date-desc', ['dir', 'a.png', 'b.png', 'C.png']],
    ['name-asc', ['dir', 'a.png', 'b.png', 'C.png']],
    ['name-desc', ['dir', 'C.png', 'b.png', 'a.png']],
    ['size-asc', ['dir', 'C.png', 'a.png', 'b.png']],
    ['size-desc', ['dir', 'b.png', 'a.png', 'C.png']],
    ['created-time-asc', ['dir', 'C.png', 'a.png', 'b.png']],
    ['created-time-desc', ['dir', 'b.png', 'a.png', 'C.png']],
  ])('%s', (method, expected) => {
    expect(sortFiles(files, method).map((f) => f.name)).toEqual(expected)
  })

  it('puts folders first even when their name sorts last', () => {
    const list = [entry('b'), entry('z', { type: 'dir' }), entry('A')]
    expect(sortFiles(list, 'name-desc').map((f) => f.name)).toEqual(['z', 'b', 'A'])
  })

  it('is stable for equal keys and unparsable times, and leaves the input alone', () => {
    const list = [entry('1', { bytes: 5 }), entry('2', { bytes: 5, date: 'garbage' }), entry('3', { bytes: 5 })]
    const before = [...list]
    for (const method of ['size-asc', 'size-desc', 'date-asc', 'date-desc'] as SortMethod[]) {
      expect(sortFiles(list, method).map((f) => f.name)).toEqual(['1', '2', '3'])
    }
    expect(list).toEqual(before)
  })

  it('sorts names naturally, numbers by value, and orders ties of other keys by name', () => {
    const names = ['img10.png', 'IMG2.png', 'img1.png', 'img02b.png', 'a.png']
    expect(sortFiles(names.map((n) => entry(n)), 'name-asc').map((f) => f.name)).toEqual([
      'a.png',
      'img1.png',
      'IMG2.png',
      'img02b.png',
      'img10.png',
    ])
    // Same second, listed in any order: name order in both directions of the date.
    const sameSecond = ['s10.png', 's9.png', 's1.png'].map((n) => entry(n, { date: '2023-05-01 10:00:00' }))
    expect(sortFiles(sameSecond, 'date-desc').map((f) => f.name)).toEqual(['s1.png', 's9.png', 's10.png'])
    expect(sortFiles([...sameSecond].reverse(), 'date-asc').map((f) => f.name)).toEqual(['s1.png', 's9.png', 's10.png'])
  })

  it('rejects an unknown method', () => {
    expect(() => sortFiles(files, 'random' as SortMethod)).toThrow('Invalid sort method: random')
  })

  it('labels every method in the current language', () => {
    expect(sortMethods.map(sortMethodLabels)).toEqual([
      'Updated date ascending',
      'Updated date descending',
      'Name ascending',
      'Name descending',
      'Size ascending',
      'Size descending',
      'Created date ascending',
      'Created date descending',
    ])
  })
})
