import { describe, expect, it } from 'vitest'
import { isImageFile, isMediaFile, isVideoFile } from './fileTypes'

describe('file-type tests', () => {
  it.each<[unknown, boolean, boolean]>([
    // name, image, video
    ['x.JPG', true, false],
    ['x.jpg.txt', false, false],
    ['png', true, false],
    ['a/b.c/photo.webp', true, false],
    ['clip.MKV', false, true],
    ['clip.mp4', false, true],
    ['clip.webm', false, true],
    ['x.AVIF', true, false],
    ['x.jpeg', true, false],
    ['x.gif', true, false],
    ['x.bmp', true, false],
    ['noext', false, false],
    ['x.', false, false],
    [42, false, false],
    [undefined, false, false],
  ])('%s', (name, image, video) => {
    expect(isImageFile(name)).toBe(image)
    expect(isVideoFile(name)).toBe(video)
    expect(isMediaFile(name)).toBe(image || video)
  })
})
