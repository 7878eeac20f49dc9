import { describe, expect, it } from 'vitest'
import type { DropdownOption } from 'naive-ui'
import type { FileEntry } from '@/core/types'
import { contextMenuOptions, panelMenuOptions, type MenuContext } from './menuOptions'

const entry = (name: string, type = 'file'): FileEntry => ({ name, fullpath: `/d/${name}`, type, date: '', created_time: '', bytes: 0, size: '' })
const tags = [
  { id: 1, name: 'like', type: 'custom', count: 0 },
  { id: 7, name: 'cat', type: 'custom', count: 0 },
]
const ctx = (over: Partial<MenuContext> = {}): MenuContext => ({ customTags: tags, fileTagIds: new Set(), ...over })

/** Keys in order, submenus in brackets, dividers left out. */
function keys(options: DropdownOption[]): string[] {
  return options
    .filter((o) => o.type !== 'divider')
    .map((o) => (o.children ? `${String(o.key)}[${keys(o.children as DropdownOption[]).join(',')}]` : String(o.key)))
}

const sends = ['send2txt2img', 'send2img2img', 'send2inpaint', 'send2extras', 'sendToThirdPartyExtension[send2controlnet-txt2img,send2controlnet-img2img,send2outpaint]']
const fileTail = ['previewInNewWindow', 'download', 'copyPreviewUrl']

describe('file menu', () => {
  it.each([
    ['folder', entry('sub', 'dir'), ctx(), ['deleteFiles', 'rename', 'openInNewTab', 'openOnTheRight', 'openWithWalkMode']],
    ['video', entry('v.mp4'), ctx(), ['deleteFiles', 'rename', ...fileTail]],
    ['other file', entry('notes.txt'), ctx(), ['deleteFiles', 'rename', ...fileTail]],
    [
      'image',
      entry('a.png'),
      ctx(),
      ['deleteFiles', 'rename', 'viewGenInfo', ...sends, 'send2BatchDownload', 'send2savedDir', 'toggle-tag[toggle-tag-1,toggle-tag-7]', 'openWithLocalFileBrowser', ...fileTail],
    ],
    [
      'image in a selection, server mode',
      entry('a.png'),
      ctx({ isSelectedMutilFiles: true, launchMode: 'server' }),
      [
        'deleteFiles',
        'rename',
        'viewGenInfo',
        'send2BatchDownload',
        'send2savedDir',
        'batch-add-tag[batch-add-tag-1,batch-add-tag-7]',
        'batch-remove-tag[batch-remove-tag-1,batch-remove-tag-7]',
        'openWithLocalFileBrowser',
        ...fileTail,
      ],
    ],
  ])('of a %s', (_, file, context, expected) => {
    expect(keys(contextMenuOptions(file, context))).toEqual(expected)
  })

  it('disables Delete when asked, in both menus, and Rename also for a selection', () => {
    const del = (options: DropdownOption[]) => options.find((o) => o.key === 'deleteFiles')?.disabled
    const rename = (options: DropdownOption[]) => options.find((o) => o.key === 'rename')?.disabled
    expect(del(contextMenuOptions(entry('a.png'), ctx({ disableDelete: true })))).toBe(true)
    expect(rename(contextMenuOptions(entry('a.png'), ctx({ disableDelete: true })))).toBe(true)
    expect(rename(contextMenuOptions(entry('a.png'), ctx({ isSelectedMutilFiles: true })))).toBe(true)
    expect(rename(contextMenuOptions(entry('a.png'), ctx()))).toBe(false)
    expect(del(panelMenuOptions(ctx({ disableDelete: true })))).toBe(true)
    expect(keys(panelMenuOptions(ctx({ launchMode: 'server' })))).toEqual([
      'send2BatchDownload',
      'send2savedDir',
      'deleteFiles',
      'previewInNewWindow',
      'copyPreviewUrl',
    ])
  })
})
