// The entries of a file's menu, in order, by kind of entry; and the preview panel's shorter
// menu. Shown by ContextMenu and fullScreenContextMenu; the keys are handled by
// useFileItemCommands.
import { h } from 'vue'
import type { DropdownOption } from 'naive-ui'
import type { FileEntry, Tag } from '@/core/types'
import { t } from '@/i18n'
import { isImageFile } from '@/store/fileTypes'

export interface MenuContext {
  launchMode?: string
  customTags: Tag[]
  /** Ids of the tags the file has. */
  fileTagIds: Set<number>
  disableDelete?: boolean
  isSelectedMutilFiles?: boolean
}

const divider = (key: string): DropdownOption => ({ type: 'divider', key })

const star = (filled: boolean) => h('span', { class: filled ? 'tlv-star filled' : 'tlv-star' }, filled ? '★' : '☆')

function sendEntries(launchMode?: string): DropdownOption[] {
  if (launchMode === 'server') return []
  return [
    { key: 'send2txt2img', label: t('sendToTxt2img') },
    { key: 'send2img2img', label: t('sendToImg2img') },
    { key: 'send2inpaint', label: t('sendToInpaint') },
    { key: 'send2extras', label: t('sendToExtraFeatures') },
    {
      key: 'sendToThirdPartyExtension',
      label: t('sendToThirdPartyExtension'),
      children: [
        { key: 'send2controlnet-txt2img', label: `ControlNet - ${t('t2i')}` },
        { key: 'send2controlnet-img2img', label: `ControlNet - ${t('i2i')}` },
        { key: 'send2outpaint', label: 'openOutpaint' },
      ],
    },
  ]
}

export function toggleTagOptions(ctx: MenuContext): DropdownOption[] {
  return ctx.customTags.map((tag) => ({
    key: `toggle-tag-${tag.id}`,
    label: tag.name,
    icon: () => star(ctx.fileTagIds.has(tag.id)),
  }))
}

export function contextMenuOptions(file: FileEntry, ctx: MenuContext): DropdownOption[] {
  const out: DropdownOption[] = [
    { key: 'deleteFiles', label: t('deleteSelected'), disabled: !!ctx.disableDelete },
    { key: 'rename', label: t('fileOps.rename'), disabled: !!ctx.disableDelete || !!ctx.isSelectedMutilFiles },
  ]
  if (file.type === 'dir') {
    out.push(
      { key: 'openInNewTab', label: t('openInNewTab') },
      { key: 'openOnTheRight', label: t('openOnTheRight') },
      { key: 'openWithWalkMode', label: t('openWithWalkMode') },
    )
    return out
  }
  if (isImageFile(file.name)) {
    out.push({ key: 'viewGenInfo', label: t('viewGenerationInfo') }, divider('d1'))
    out.push(...sendEntries(ctx.launchMode))
    out.push(
      { key: 'send2BatchDownload', label: t('sendToBatchDownload') },
      { key: 'send2savedDir', label: t('send2savedDir') },
      divider('d2'),
    )
    if (ctx.isSelectedMutilFiles) {
      out.push(
        {
          key: 'batch-add-tag',
          label: t('batchAddTag'),
          children: ctx.customTags.map((tag) => ({ key: `batch-add-tag-${tag.id}`, label: tag.name })),
        },
        {
          key: 'batch-remove-tag',
          label: t('batchRemoveTag'),
          children: ctx.customTags.map((tag) => ({ key: `batch-remove-tag-${tag.id}`, label: tag.name })),
        },
      )
    } else {
      out.push({ key: 'toggle-tag', label: t('toggleTag'), children: toggleTagOptions(ctx) })
    }
    out.push({ key: 'openWithLocalFileBrowser', label: t('openWithLocalFileBrowser') })
  }
  out.push(
    { key: 'previewInNewWindow', label: t('previewInNewWindow') },
    { key: 'download', label: t('download') },
    { key: 'copyPreviewUrl', label: t('copySourceFilePreviewLink') },
  )
  return out
}

/** The preview panel's "Open context menu" entries. */
export function panelMenuOptions(ctx: MenuContext): DropdownOption[] {
  return [
    ...sendEntries(ctx.launchMode),
    { key: 'send2BatchDownload', label: t('sendToBatchDownload') },
    { key: 'send2savedDir', label: t('send2savedDir') },
    { key: 'deleteFiles', label: t('deleteSelected'), disabled: !!ctx.disableDelete },
    { key: 'previewInNewWindow', label: t('previewInNewWindow') },
    { key: 'copyPreviewUrl', label: t('copySourceFilePreviewLink') },
  ]
}
