import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { GlobalConf } from '@/core/types'
import { aliasName, buildQuickMovePaths, derivePathAliasMap } from './quickMove'

const existing = new Set<string>()
const checkPathExists = vi.fn(async (paths: string[]) => Object.fromEntries(paths.map((p) => [p, existing.has(p)])))
vi.mock('@/core/apiClient', () => ({ checkPathExists: (paths: string[]) => checkPathExists(paths) }))

beforeEach(() => {
  existing.clear()
  checkPathExists.mockClear()
})

describe('buildQuickMovePaths', () => {
  it('lists existing presets in fixed order, resolved against sd_cwd, then added folders', async () => {
    const conf: GlobalConf = {
      sd_cwd: 'D:/sd',
      home: 'C:/Users/ann',
      cwd: 'D:/tlv',
      global_setting: {
        outdir_txt2img_samples: 'outputs/txt2img-images',
        outdir_save: 'log/images',
        outdir_img2img_samples: 'E:\\img2img',
        outdir_grids: '',
        outdir_samples: 'missing',
      },
      extra_paths: [
        { path: 'C:/Users/ann/pics', type: 'scanned' },
        { path: 'D:/sd/outputs/txt2img-images/x', type: 'walk' },
        { path: 'C:/Users/ann/pics', type: 'scanned' },
        { path: 'C:/Users/ann/pics', type: 'walk' },
        { path: 'Z:/elsewhere', type: 'walk' },
      ],
    }
    for (const p of ['D:/sd/outputs/txt2img-images', 'D:/sd/log/images', 'E:/img2img', 'D:/sd', 'C:/Users/ann', 'C:/Users/ann/Desktop'])
      existing.add(p)
    const list = await buildQuickMovePaths(conf)
    expect(checkPathExists).toHaveBeenCalledTimes(1)
    expect(checkPathExists.mock.calls[0][0]).not.toContain('')
    expect(list[0]).toEqual({
      key: 'outdir_txt2img_samples',
      zh: 'txt2img',
      dir: 'D:/sd/outputs/txt2img-images',
      can_delete: false,
      type: 'preset',
    })
    expect(list.map((e) => [e.key, e.zh, e.type])).toEqual([
      ['outdir_txt2img_samples', 'txt2img', 'preset'],
      ['outdir_img2img_samples', 'img2img', 'preset'],
      ['outdir_save', 'save', 'preset'],
      ['cwd', 'working folder', 'preset'],
      ['home', 'home', 'preset'],
      ['desktop', 'Desktop', 'preset'],
      ['C:/Users/ann/pics', '$home/pics', 'scanned'],
      ['D:/sd/outputs/txt2img-images/x', '$txt2img/x', 'walk'],
      ['C:/Users/ann/pics', '$home/pics', 'walk'],
      ['Z:/elsewhere', 'Z:/elsewhere', 'walk'],
    ])
    expect(list.filter((e) => e.can_delete)).toHaveLength(4)
  })

  it('makes no entries without a configuration and fails when the existence check fails', async () => {
    expect(await buildQuickMovePaths({})).toEqual([])
    checkPathExists.mockRejectedValueOnce(new Error('server down'))
    await expect(buildQuickMovePaths({ home: '/home/ann' })).rejects.toThrow('server down')
  })
})

describe('aliasName', () => {
  it.each<[string, [string, string][], string | undefined]>([
    ['C:/Users/ann/pics', [['home', 'C:/Users/ann']], '$home/pics'],
    // the shortest text wins; among equal lengths the earliest row
    ['/h/a/b/c', [['home', '/h'], ['deep', '/h/a/b']], '$deep/c'],
    ['/h/x', [['one', '/h'], ['two', '/h']], '$one/x'],
    // a row that does not occur leaves the path as it is
    ['/other/p', [['home', '/h']], '/other/p'],
    ['C:\\Users\\ann\\pics', [['home', 'C:/Users/ann']], '$home/pics'],
    ['/p', [['', '/p'], ['x', '']], undefined],
  ])('%s', (path, rows, expected) => {
    expect(aliasName(path, rows)).toBe(expected)
  })
})

describe('derivePathAliasMap', () => {
  it('maps labels of output folders only, a later equal label winning', () => {
    const entry = (key: string, zh: string, dir: string) => ({ key, zh, dir, can_delete: false, type: 'preset' })
    expect(
      derivePathAliasMap([
        entry('outdir_txt2img_samples', 'txt2img', '/a'),
        entry('home', 'home', '/h'),
        entry('outdir_save', 'save', '/s'),
        entry('outdir_txt2img_grids', 'txt2img', '/g'),
      ]),
    ).toEqual({ txt2img: '/g', save: '/s' })
  })
})
