// The index status that every search view shows: one IndexInfo for all of them, read when the
// first view opens and again only after the window was left and came back (or an update), the
// single-flight update with the server's progress while it runs, and the bus events that mark
// the index out of date. Used by TagSearch and SubstrSearch.
import { computed, getCurrentScope, onScopeDispose, ref, shallowRef } from 'vue'
import { eventBus } from '@/store/eventBus'
import { singleFlight, type TaskQueue } from '@/store/utils'
import { getBasicInfo, getExpiredDirs, getUpdateProgress, updateImageData, type IndexInfo, type UpdateProgress } from './db'
import { indexButtonKey, needsIndexUpdate } from './indexStatus'
import { rememberTags } from './tagNames'

/**
 * How often a running update's progress is read, in ms: often enough to see it move, rare
 * enough to cost the server nothing next to the update itself.
 */
export const kProgressPollMs = 500

// ---- shared by every view ----

const indexInfo = ref<IndexInfo>()
/** The server's progress of a running update started here; undefined when none runs. */
const progress = shallowRef<UpdateProgress>()
/** The status must be read again before a view shows it (the window was left, or none read yet). */
let stale = true
let views = 0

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

const readInfo = singleFlight(async () => {
  const info = await getBasicInfo()
  indexInfo.value = info
  stale = false
  rememberTags(info.tags)
})

const runUpdate = singleFlight(async () => {
  startPolling()
  try {
    await updateImageData()
    await readInfo()
  } finally {
    stopPolling()
  }
})

const checkExpiry = singleFlight(async () => {
  const res = await getExpiredDirs()
  if (indexInfo.value && res) indexInfo.value.expired = !!res.expired
})

function onExpired() {
  if (indexInfo.value) indexInfo.value.expired = true
}
// One check for all views when the user comes back; a view opened later reads the status anew.
function onReturn() {
  if (!indexInfo.value) return
  stale = true
  checkExpiry().catch(() => {})
}

function join() {
  if (views++ === 0) {
    eventBus.on('searchIndexExpired', onExpired)
    eventBus.on('returnToTLV', onReturn)
  }
}
function leave() {
  if (--views > 0) return
  eventBus.off('searchIndexExpired', onExpired)
  eventBus.off('returnToTLV', onReturn)
  stopPolling()
  indexInfo.value = undefined
  stale = true
}

// ---- per view ----

export function useIndexStatus(queue: TaskQueue) {
  join()
  if (getCurrentScope()) onScopeDispose(leave)
  const needsUpdate = computed(() => needsIndexUpdate(indexInfo.value))
  const buttonKey = computed(() => indexButtonKey(indexInfo.value))

  /** Brings the index up to date; the view's queue is busy until the status is read again. */
  const updateIndex = singleFlight(async () => {
    await queue.pushAction(() => runUpdate()).res
  })

  /**
   * Reads the status (unless another view read it since the window was last left) and, when the
   * index holds pictures but is out of date, updates it. A missing index is never generated
   * without the user's click. Resolves false when the view's further opening steps are to be
   * skipped (a failed read or update).
   */
  async function loadIndexStatus(): Promise<boolean> {
    try {
      if (!indexInfo.value || stale) await readInfo()
      if (indexInfo.value?.img_count && indexInfo.value.expired) await updateIndex()
      return true
    } catch {
      return false
    }
  }

  return { indexInfo, needsUpdate, buttonKey, progress, loadIndexStatus, updateIndex }
}

export type IndexStatus = ReturnType<typeof useIndexStatus>
