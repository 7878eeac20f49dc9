import { describe, expect, it } from 'vitest'
import type { FileEntry, GlobalConf } from '@/core/types'
import { navigateTo, type StackEntry } from './locationNavigation'

function dir(parent: string, name: string, type = 'dir'): FileEntry {
  const fullpath = parent === '/' ? `/${name}` : `${parent}/${name}`
  return { name, fullpath, type, date: '', created_time: '', bytes: 0, size: '' }
}

// /data/{a/{b/}, pic.png}, /sd/outputs ; Windows tree D:/Pics/Day
const posix: Record<string, FileEntry[]> = {
  '/': [dir('/', 'data'), dir('/', 'sd')],
  '/data': [dir('/data', 'a'), dir('/data', 'pic.png', 'file')],
  '/data/a': [dir('/data/a', 'b')],
  '/data/a/b': [],
  '/sd': [dir('/sd', 'outputs')],
  '/sd/outputs': [],
}
const win: Record<string, FileEntry[]> = {
  '': [{ ...dir('/', 'D:/'), fullpath: 'D:/' }],
  'D:/': [{ ...dir('/', 'Pics'), fullpath: 'D:/Pics' }],
  'D:/Pics': [{ ...dir('/', 'Day'), fullpath: 'D:/Pics/Day' }],
  'D:/Pics/Day': [],
}

function pane(tree: Record<string, FileEntry[]>, conf: GlobalConf | undefined, rootKey = '/') {
  let stack: StackEntry[] = [{ curr: '/', files: tree[rootKey] }]
  const fetched: string[] = []
  let refreshes = 0
  const ops = {
    stack: () => stack,
    setStack: (s: StackEntry[]) => (stack = s),
    openNext: async (e: FileEntry) => {
      if (e.type !== 'dir') return
      fetched.push(e.fullpath)
      if (!(e.fullpath in tree)) throw new Error('listing failed')
      stack = [...stack, { curr: e.name, files: tree[e.fullpath] }]
    },
    refresh: async () => refreshes++,
    conf: () => conf,
  }
  return { ops, fetched, curr: () => stack.map((s) => s.curr), refreshes: () => refreshes }
}

describe('navigateTo', () => {
  it('lists only the levels below the shared prefix', async () => {
    const p = pane(posix, { sd_cwd: '/sd' })
    await navigateTo('/data/a/b', p.ops)
    await navigateTo('/data/a', p.ops) // going up pops and refreshes, no listing
    expect(p.curr()).toEqual(['/', 'data', 'a'])
    await navigateTo('/data/a/b', p.ops)
    expect(p.fetched).toEqual(['/data', '/data/a', '/data/a/b', '/data/a/b'])
    await navigateTo('/data/a/b', p.ops)
    expect(p.refreshes()).toBe(2)
  })

  it.each([
    // [typed path, conf, expected levels]
    ['outputs', { sd_cwd: '/sd' }, ['/', 'sd', 'outputs']],
    ['data/a', {}, ['/', 'data', 'a']],
    ['/data/pic.png', {}, ['/', 'data']],
  ])('goes to %s', async (path, conf, levels) => {
    const p = pane(posix, conf)
    await navigateTo(path, p.ops)
    expect(p.curr()).toEqual(levels)
  })

  it.each([
    // must fail, leaving the stack as it was
    ['/data/missing/b', { sd_cwd: '/sd' }, 'missing not found'],
    ['/data/pic.png/x', {}, 'x not found'],
    ['/Data/a', { is_win: false }, 'Data not found'],
    ['/data', undefined, 'global.conf load failed'],
  ])('refuses %s', async (path, conf, message) => {
    const p = pane(posix, conf as GlobalConf | undefined)
    await navigateTo('/sd', p.ops).catch(() => {})
    const before = p.curr()
    await expect(navigateTo(path, p.ops)).rejects.toThrow(message)
    expect(p.curr()).toEqual(conf ? before : ['/'])
  })

  it('ignores letter case on Windows and keeps drive segments', async () => {
    const p = pane(win, { is_win: true }, '')
    await navigateTo('d:/pics/DAY', p.ops)
    expect(p.curr()).toEqual(['/', 'D:/', 'Pics', 'Day'])
    await navigateTo('D:\\Pics', p.ops)
    expect(p.curr()).toEqual(['/', 'D:/', 'Pics'])
    expect(p.fetched).toEqual(['D:/', 'D:/Pics', 'D:/Pics/Day'])
  })

  it('restores the stack when a listing fails half way', async () => {
    const broken = { ...posix }
    delete broken['/data/a']
    const p = pane(broken, {})
    await navigateTo('/sd', p.ops)
    await expect(navigateTo('/data/a/b', p.ops)).rejects.toThrow('listing failed')
    expect(p.curr()).toEqual(['/', 'sd'])
  })
  it('a name the cached listing lacks is looked up once more on the server before it fails', async () => {
    const tree = { ...posix, '/data/new': [] }
    const p = pane(tree, { sd_cwd: '/sd' })
    await navigateTo('/data', p.ops)
    let relisted = 0
    const ops = {
      ...p.ops,
      listAgain: async () => {
        relisted++
        const s = p.ops.stack()
        p.ops.setStack([...s.slice(0, -1), { ...s[s.length - 1], files: [...s[s.length - 1].files, dir('/data', 'new')] }])
      },
    }
    await navigateTo('/data/new', ops)
    expect(p.curr()).toEqual(['/', 'data', 'new'])
    await expect(navigateTo('/data/none', ops)).rejects.toThrow('none not found')
    expect(relisted).toBe(2)
  })
})
