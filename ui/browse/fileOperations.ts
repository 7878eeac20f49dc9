// The confirmations and dialogs of the file operations: delete (with "deleteOneOnly"), the
// copy / move dialog of a drop, and create folder. Each runs its request through api.ts and
// announces the change with the global file events. Used by the menus, the preview and stackView.
import { h, ref } from 'vue'
import { NButton, NCheckbox, NInput, NSpace } from 'naive-ui'
import type { FileEntry } from '@/core/types'
import { useFeedback } from '@/core/feedback'
import { t } from '@/i18n'
import { useGlobalStore } from '@/store/useGlobalStore'
import { eventBus } from '@/store/eventBus'
import { createTaskQueue } from '@/store/utils'
import { joinPath } from '@/store/paths'
import { copyFiles, deleteFiles, mkdirs, moveFiles } from './api'
import { baseName, type FileTransferData } from './fileTransfer'

export interface RemoveFilesEvent {
  paths: string[]
  loc: string
}
export interface AddFilesEvent {
  files: FileEntry[]
  loc: string
}

/** Drop and delete dialogs take 60 % of the window: wide enough for long paths in the name list. */
const kDialogWidth = '60vw'

function MultiSelectTips() {
  return h('p', { class: 'tlv-multi-select-tips' }, [`Tips: ${t('multiSelectTips')}`])
}

function nameList(paths: string[]) {
  return h(
    'ol',
    { class: 'tlv-name-list', style: { maxHeight: '50vh', overflow: 'auto' } },
    paths.map((p) => h('li', { key: p }, baseName(p))),
  )
}

/** Deletes the targets, asking first unless a single file is deleted with deleteOneOnly set. */
export function deleteWithConfirm(targets: FileEntry[], currLocation: string): Promise<void> {
  const store = useGlobalStore()
  const { dialog, message } = useFeedback()
  const paths = targets.map((f) => f.fullpath)
  const run = async () => {
    await deleteFiles(paths)
    message.success(t('deleteSuccess'))
    eventBus.emit('removeFiles', { paths, loc: currLocation } satisfies RemoveFilesEvent)
  }
  if (paths.length === 1 && store.ignoredConfirmActions.deleteOneOnly) return run()
  return new Promise((resolve) => {
    dialog.warning({
      title: t('confirmDelete'),
      style: { width: kDialogWidth },
      maskClosable: true,
      content: () =>
        h('div', [
          nameList(paths),
          MultiSelectTips(),
          h(
            NCheckbox,
            {
              checked: !!store.ignoredConfirmActions.deleteOneOnly,
              'onUpdate:checked': (v: boolean) => (store.ignoredConfirmActions.deleteOneOnly = v),
            },
            () => `${t('deleteOneOnlySkipConfirm')} (${t('resetOnGlobalSettingsPage')})`,
          ),
        ]),
      positiveText: t('confirm'),
      negativeText: t('cancel'),
      onPositiveClick: async () => {
        try {
          await run()
          resolve()
        } catch {
          return false
        }
      },
      onNegativeClick: () => resolve(),
      onMaskClick: () => resolve(),
      onClose: () => resolve(),
    })
  })
}

/**
 * The copy / move dialog of a drop onto the folder `dest`. `onRefresh` reloads the target
 * pane after either operation.
 */
export function openDropDialog(data: FileTransferData, dest: string, onRefresh: () => void): void {
  const { dialog } = useFeedback()
  const queue = createTaskQueue()
  const run = (action: 'copy' | 'move') =>
    queue
      .pushAction(async () => {
        if (action === 'copy') await copyFiles(data.path, dest)
        else {
          await moveFiles(data.path, dest)
          eventBus.emit('removeFiles', { paths: data.path, loc: data.loc } satisfies RemoveFilesEvent)
        }
        onRefresh()
        dialog.destroyAll()
      })
      .res.catch(() => {})
  dialog.create({
    title: `${t('confirm')}?`,
    style: { width: kDialogWidth },
    maskClosable: true,
    showIcon: false,
    content: () =>
      h('div', { class: 'tlv-drop-dialog' }, [
        h('div', `${t('moveSelectedFilesTo')} ${dest}`),
        nameList(data.path),
        MultiSelectTips(),
        h(NSpace, { justify: 'end' }, () => [
          h(NButton, { onClick: () => dialog.destroyAll() }, () => t('cancel')),
          h(NButton, { loading: !queue.isIdle, disabled: !queue.isIdle, onClick: () => run('copy') }, () => t('copy')),
          h(
            NButton,
            { type: 'primary', loading: !queue.isIdle, disabled: !queue.isIdle, onClick: () => run('move') },
            () => t('move'),
          ),
        ]),
      ]),
  })
}

/** Asks for a folder name and creates it under `location`; resolves once it exists. */
export function openCreateFolderDialog(location: string): Promise<void> {
  const { dialog } = useFeedback()
  const name = ref('')
  return new Promise((resolve) => {
    const create = async () => {
      if (!name.value) return true
      try {
        await mkdirs(joinPath(location, name.value))
        resolve()
        return true
      } catch {
        return false
      }
    }
    const d = dialog.create({
      title: t('inputFolderName'),
      showIcon: false,
      content: () =>
        h(NInput, {
          value: name.value,
          autofocus: true,
          'onUpdate:value': (v: string) => (name.value = v),
          // Enter confirms, as the button does.
          onKeydown: async (e: KeyboardEvent) => {
            if (e.key !== 'Enter' || e.isComposing) return
            e.preventDefault()
            if (await create()) d.destroy()
          },
        }),
      positiveText: t('confirm'),
      onPositiveClick: create,
    })
  })
}
