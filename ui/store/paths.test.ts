import { describe, expect, it } from 'vitest'
import { isAbsolutePath, joinPath, normalizePath, resolvePath, splitLastSegment, splitPath } from './paths'

describe('normalizePath', () => {
  it.each([
    ['C:\\a\\..\\b\\', 'C:/b'],
    ['/x//y/./z/..', '/x/y'],
    ['a/../..', ''],
    ['/', '/'],
    ['', ''],
    ['\\\\server\\share', '/server/share'],
    ['/..', '/'],
    ['./a/./b', 'a/b'],
  ])('%s -> %s', (input, expected) => {
    expect(normalizePath(input)).toBe(expected)
  })

  it('treats an absent path as empty', () => {
    expect(normalizePath(undefined)).toBe('')
    expect(normalizePath(null)).toBe('')
  })
})

describe('joinPath', () => {
  it.each<[string[], string]>([
    [['/a', 'b/'], '/a/b/'],
    [['/a', 'b'], '/a/b'],
    [['D:/sd', '../x'], 'D:/x'],
    [['/', ''], '/'],
    [['a', '/'], 'a/'],
    [[], ''],
  ])('%j -> %s', (parts, expected) => {
    expect(joinPath(...parts)).toBe(expected)
  })
})

describe('isAbsolutePath', () => {
  it.each([
    ['/home/ann', true],
    ['C:/x', true],
    ['d:\\x', true],
    ['C:', true],
    ['outputs/txt2img', false],
    ['', false],
    ['1:/x', false],
  ])('%s -> %s', (input, expected) => {
    expect(isAbsolutePath(input)).toBe(expected)
  })
})

describe('resolvePath', () => {
  it.each([
    ['outputs', 'D:/sd', 'D:/sd/outputs'],
    ['E:/x', 'D:/sd', 'E:/x'],
    ['/a/../b', '/base', '/b'],
    ['../up', '/base/sub', '/base/up'],
  ])('%s against %s -> %s', (p, base, expected) => {
    expect(resolvePath(p, base)).toBe(expected)
  })
})

describe('splitPath', () => {
  it.each<[string, string[]]>([
    ['C:\\data\\img', ['C:/', 'data', 'img']],
    ['/home/ann', ['home', 'ann']],
    ['/', []],
    ['', []],
    ['D:/', ['D:/']],
  ])('%s -> %j', (input, expected) => {
    expect(splitPath(input)).toEqual(expected)
  })
})

describe('splitLastSegment', () => {
  it.each([
    ['/home/me/pictures/2024-05', '/home/me/pictures/', '2024-05'],
    ['C:\\out\\txt2img', 'C:\\out\\', 'txt2img'],
    ['/home/me/pictures/', '/home/me/', 'pictures/'],
    ['/', '', '/'],
    ['name', '', 'name'],
  ])('%s', (path, head, tail) => {
    expect(splitLastSegment(path)).toEqual({ head, tail })
  })
})
