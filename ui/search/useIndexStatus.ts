// The index status of one search view: its own IndexInfo read when it opens, the single-flight
// update on the view's task queue with the server's progress while it runs, and the bus events
// that mark the index out of date. Used by TagSearch and SubstrSearch.
import { computed, getCurrentInstance, onBeforeUnmount, ref, shallowRef } from 'vue'
import { listenBusEvent } from '@/store/eventBus'
import { singleFlight, type TaskQueue } from '@/store/utils'
import { getBasicInfo, getExpiredDirs, getUpdateProgress, updateImageData, type IndexInfo, type UpdateProgress } from './db'
import { indexButtonKey, needsIndexUpdate } from './indexStatus'
import { rememberTags } from './tagNames'

/**
 * How often a running update's progress is read, in ms: often enough to see it move, rare
 * enough to cost the server nothing next to the update itself.
 */
export const kProgressPollMs = 500

export function useIndexStatus(queue: TaskQueue) {
  const indexInfo = ref<IndexInfo>()
  /** The server's progress of this view's running update; undefined when none runs. */
  const progress = shallowRef<UpdateProgress>()
  const needsUpdate = computed(() => needsIndexUpdate(indexInfo.value))
  const buttonKey = computed(() => indexButtonKey(indexInfo.value))

  let pollTimer: ReturnType<typeof setTimeout> | undefined
  let polling = false
  function stopPolling() {
    polling = false
    clearTimeout(pollTimer)
    progress.value = undefined
  }
  function startPolling() {
    polling = true
    const tick = async () => {
      try {
        const p = await getUpdateProgress()
        if (polling) progress.value = p
      } catch {
        // Reported by the client already; the update itself goes on without its figures.
        polling = false
      }
      if (polling) pollTimer = setTimeout(tick, kProgressPollMs)
    }
    pollTimer = setTimeout(tick, kProgressPollMs)
  }
  if (getCurrentInstance()) onBeforeUnmount(stopPolling)

  const updateIndex = singleFlight(async () => {
    const task = queue.pushAction(async () => {
      await updateImageData()
      indexInfo.value = await getBasicInfo()
      rememberTags(indexInfo.value.tags)
    })
    startPolling()
    try {
      await task.res
    } finally {
      stopPolling()
    }
  })

  /**
   * Reads the status and, when the index holds pictures but is out of date, updates it. A
   * missing index is never generated without the user's click. Resolves false when the view's
   * further opening steps are to be skipped (a failed read or update).
   */
  async function loadIndexStatus(): Promise<boolean> {
    try {
      indexInfo.value = await getBasicInfo()
      rememberTags(indexInfo.value.tags)
      if (indexInfo.value.img_count && indexInfo.value.expired) await updateIndex()
      return true
    } catch {
      return false
    }
  }

  listenBusEvent('searchIndexExpired', () => {
    if (indexInfo.value) indexInfo.value.expired = true
  })
  listenBusEvent('returnToTLV', () => {
    queue
      .pushAction(getExpiredDirs)
      .res.then((res) => {
        if (indexInfo.value && res) indexInfo.value.expired = !!res.expired
      })
      .catch(() => {})
  })

  return { indexInfo, needsUpdate, buttonKey, progress, loadIndexStatus, updateIndex }
}

export type IndexStatus = ReturnType<typeof useIndexStatus>
