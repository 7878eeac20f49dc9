// The confirmations and dialogs of the file operations: delete to the trash (with
// "deleteOneOnly"), the copy / move dialog of a drop, the clash choices, rename, undo and create
// folder. Long work runs as a server job with a progress dialog (fileJobs.ts); every change is
// announced with the global file events. Used by the menus, the preview and stackView.
import { h, ref } from 'vue'
import { NButton, NCheckbox, NInput, NSpace } from 'naive-ui'
import type { FileEntry } from '@/core/types'
import { useFeedback } from '@/core/feedback'
import { t } from '@/i18n'
import { useGlobalStore } from '@/store/useGlobalStore'
import { eventBus } from '@/store/eventBus'
import { createTaskQueue } from '@/store/utils'
import { joinPath } from '@/store/paths'
import { checkPathExists } from '@/core/apiClient'
import { mkdirs } from './api'
import { countJob, renameFile, reportJobEnd, runJobWithProgress, type JobProgress, type OnClash } from './fileJobs'
import { baseName, parentFolder, type FileTransferData } from './fileTransfer'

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

function pathList(title: string, paths: string[], testId: string) {
  return h('div', { class: 'tlv-path-list', 'data-testid': testId }, [
    h('div', title),
    h(
      'ul',
      { style: { maxHeight: '20vh', overflow: 'auto', margin: '4px 0' } },
      paths.map((p) => h('li', { key: p }, baseName(p))),
    ),
  ])
}

/**
 * Sends the targets to the trash (their captions with them), asking first unless a single file
 * is deleted with deleteOneOnly set and it has a trash. The dialog names the captions and the
 * number of files, and warns when some have no trash and would be deleted for good.
 */
export async function deleteWithConfirm(targets: FileEntry[], currLocation: string): Promise<void> {
  const store = useGlobalStore()
  const { dialog } = useFeedback()
  const paths = targets.map((f) => f.fullpath)
  const count = await countJob({ operation: 'trash', file_paths: paths })
  const permanent = count.permanent ?? []
  const run = async () => {
    const job = await runJobWithProgress({
      operation: 'trash',
      file_paths: paths,
      permanent_where_no_trash: permanent.length > 0,
    })
    const gone = (job.done ?? []).map((d) => d.from)
    if (gone.length) eventBus.emit('removeFiles', { paths: gone, loc: currLocation } satisfies RemoveFilesEvent)
    reportJobEnd(job, permanent.length ? t('deleteSuccess') : t('fileOps.movedToTrash'))
  }
  if (paths.length === 1 && store.ignoredConfirmActions.deleteOneOnly && !permanent.length) return run()
  return new Promise((resolve) => {
    dialog.warning({
      title: t('confirmDelete'),
      style: { width: kDialogWidth },
      maskClosable: true,
      content: () =>
        h('div', [
          nameList(paths),
          h('p', { 'data-testid': 'delete-count' }, `${count.files} ${t('fileOps.files')}`),
          count.captions.length ? pathList(t('fileOps.captionsTakenAlong'), count.captions, 'delete-captions') : null,
          permanent.length ? pathList(t('fileOps.noTrash'), permanent, 'delete-permanent') : null,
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
 * Asks what to do with names already taken at `dest`: resolves with the choice, or null when
 * the user cancels.
 */
export function openClashDialog(clashes: string[], dest: string): Promise<OnClash | null> {
  const { dialog } = useFeedback()
  return new Promise((resolve) => {
    const choose = (choice: OnClash | null) => {
      d.destroy()
      resolve(choice)
    }
    const d = dialog.create({
      title: t('fileOps.clashTitle'),
      style: { width: kDialogWidth },
      showIcon: false,
      onClose: () => resolve(null),
      onMaskClick: () => resolve(null),
      content: () =>
        h('div', { class: 'tlv-clash-dialog' }, [
          pathList(`${t('fileOps.clashIntro')} ${dest}`, clashes, 'clash-names'),
          h(NSpace, { justify: 'end' }, () => [
            h(NButton, { onClick: () => choose(null) }, () => t('cancel')),
            h(NButton, { onClick: () => choose('skip') }, () => t('fileOps.skip')),
            h(NButton, { onClick: () => choose('keep_both') }, () => t('fileOps.keepBoth')),
            h(NButton, { type: 'warning', onClick: () => choose('replace') }, () => t('fileOps.replace')),
          ]),
        ]),
    })
  })
}

/**
 * Copies or moves `paths` into `dest` as a job with progress, asking first what to do with
 * names taken there. Resolves with the moved or copied sources (empty when cancelled).
 */
export async function transferWithProgress(action: 'copy' | 'move', paths: string[], dest: string): Promise<string[]> {
  const count = await countJob({ operation: action, file_paths: paths, dest })
  let onClash: OnClash = 'fail'
  if (count.clashes.length) {
    const choice = await openClashDialog(count.clashes, dest)
    if (!choice) return []
    onClash = choice
  }
  const job = await runJobWithProgress({ operation: action, file_paths: paths, dest, on_clash: onClash })
  reportJobEnd(job, t(action === 'copy' ? 'fileOps.copied' : 'fileOps.moved'))
  return (job.done ?? []).map((d) => d.from)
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
        dialog.destroyAll()
        const done = await transferWithProgress(action, data.path, dest)
        if (action === 'move' && done.length) {
          eventBus.emit('removeFiles', { paths: done, loc: data.loc } satisfies RemoveFilesEvent)
        }
        onRefresh()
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

/**
 * Asks for a new name of `file` (Enter submits) and renames it, its caption following; a taken
 * name offers the clash choices. Resolves with the new path, or null when nothing changed.
 */
export function openRenameDialog(file: FileEntry): Promise<string | null> {
  const { dialog } = useFeedback()
  const name = ref(file.name)
  return new Promise((resolve) => {
    let settled = false
    const finish = (value: string | null) => {
      if (!settled) resolve(value)
      settled = true
    }
    const submit = async (): Promise<boolean> => {
      const wanted = name.value.trim()
      if (!wanted || wanted === file.name) {
        finish(null)
        return true
      }
      try {
        const taken = await checkPathExists([joinPath(parentFolder(file.fullpath), wanted)])
        let onClash: OnClash = 'fail'
        if (Object.values(taken).some(Boolean)) {
          const choice = await openClashDialog([joinPath(parentFolder(file.fullpath), wanted)], parentFolder(file.fullpath))
          if (!choice) return false
          onClash = choice
        }
        const res = await renameFile(file.fullpath, wanted, onClash)
        finish(res.path ?? null)
        return true
      } catch {
        return false
      }
    }
    const d = dialog.create({
      title: t('fileOps.rename'),
      showIcon: false,
      onClose: () => finish(null),
      onMaskClick: () => finish(null),
      content: () =>
        h(NInput, {
          value: name.value,
          autofocus: true,
          placeholder: t('fileOps.newName'),
          'data-testid': 'rename-input',
          'onUpdate:value': (v: string) => (name.value = v),
          onKeydown: (e: KeyboardEvent) => {
            if (e.key !== 'Enter' || e.isComposing) return
            e.preventDefault()
            submit().then((ok) => ok && d.destroy())
          },
        }),
      positiveText: t('confirm'),
      negativeText: t('cancel'),
      onPositiveClick: submit,
      onNegativeClick: () => finish(null),
    })
  })
}

/** Reverses the last move, copy, rename or trash since the server started, with progress. */
export async function undoLastFileOperation(): Promise<JobProgress> {
  const job = await runJobWithProgress('undo')
  reportJobEnd(job, t('fileOps.undone'))
  return job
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
