// The server's file-operation jobs: count a batch first (files, captions, clashes, what has no
// trash), run it with a progress dialog and a real Cancel, undo the last one, rename. Used by
// fileOperations.ts (the dialogs) and useFileItemCommands.ts (Ctrl+Z, rename).
import { h, ref } from 'vue'
import { apiClient } from '@/core/apiClient'
import { useFeedback } from '@/core/feedback'
import { t } from '@/i18n'
import FileJobProgress from './FileJobProgress.vue'

export type OnClash = 'fail' | 'skip' | 'keep_both' | 'replace'

export interface JobRequest {
  operation: 'move' | 'copy' | 'trash'
  file_paths: string[]
  dest?: string
  create_dest_folder?: boolean
  on_clash?: OnClash
  permanent_where_no_trash?: boolean
}

/** What a batch would do, before it runs. */
export interface JobCount {
  files: number
  bytes: number
  captions: string[]
  clashes: string[]
  permanent?: string[]
}

export interface JobProgress {
  id: number
  operation: string
  state: 'running' | 'done' | 'cancelled' | 'failed'
  files_total: number
  files_done: number
  bytes_total: number
  bytes_done: number
  current: string
  done?: { from: string; to: string }[]
  permanently_deleted?: string[]
  error?: string
}

/** How often the progress dialog asks: smooth enough for a bar, cheap for the server. */
const kPollMs = 150

export const countJob = (request: JobRequest) =>
  apiClient.post<JobCount>('/file_jobs', { ...request, dry_run: true })

export const renameFile = (path: string, name: string, onClash: OnClash = 'fail') =>
  apiClient.post<{ path?: string; caption?: string; skipped: boolean }>('/rename_file', {
    path,
    name,
    on_clash: onClash,
  })

const titles: Record<string, () => string> = {
  move: () => t('fileOps.moving'),
  copy: () => t('fileOps.copying'),
  trash: () => t('fileOps.trashing'),
  undo: () => t('fileOps.undoing'),
}

/**
 * Starts a job (or, with `undo`, the reversal of the last one) and shows its progress until it
 * ends; Cancel stops it after the file in hand. Resolves with the final state; rejects when the
 * server refused to start (already reported).
 */
export async function runJobWithProgress(request: JobRequest | 'undo'): Promise<JobProgress> {
  const started =
    request === 'undo'
      ? await apiClient.post<{ id: number; files_total: number }>('/file_jobs/undo', {})
      : await apiClient.post<{ id: number; files_total: number }>('/file_jobs', request)
  const operation = request === 'undo' ? 'undo' : request.operation
  const progress = ref<JobProgress>({
    id: started.id,
    operation,
    state: 'running',
    files_total: started.files_total,
    files_done: 0,
    bytes_total: 0,
    bytes_done: 0,
    current: '',
  })
  const cancelling = ref(false)
  const { dialog } = useFeedback()
  const d = dialog.create({
    title: titles[operation]?.() ?? operation,
    closable: false,
    maskClosable: false,
    closeOnEsc: false,
    showIcon: false,
    content: () =>
      h(FileJobProgress, {
        progress: progress.value,
        cancelling: cancelling.value,
        onCancel: () => {
          cancelling.value = true
          apiClient.post('/file_jobs/cancel', { id: started.id }).catch(() => {})
        },
      }),
  })
  try {
    for (;;) {
      const now = await apiClient.get<JobProgress>('/file_jobs/status', { params: { id: started.id } })
      progress.value = now
      if (now.state !== 'running') return now
      await new Promise((resolve) => setTimeout(resolve, kPollMs))
    }
  } finally {
    d.destroy()
  }
}

/** Tells the user how a finished job ended (success, stopped part way, or failed). */
export function reportJobEnd(job: JobProgress, successText: string): void {
  const { message } = useFeedback()
  if (job.state === 'done') message.success(successText)
  else if (job.state === 'cancelled') message.warning(`${t('fileOps.stopped')} ${job.files_done} / ${job.files_total}`)
  else message.error(job.error ?? t('fileOps.failed'))
}
