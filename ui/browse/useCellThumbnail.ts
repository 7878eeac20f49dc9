// A grid cell's thumbnail: fetched through the shared loader at once, or once the cell has stayed
// in view a moment when it came into view during a scroll; dropped when the cell leaves, and asked for once more when the server answers again
// after the connection was lost (the cells that turned grey meanwhile). Used by FileItem.vue.
import { onScopeDispose, ref, watch, type Ref } from 'vue'
import { connectionLost } from '@/core/connection'
import { gridIsMoving } from './gridMotion'
import { isAbortError, kThumbnailDwellMs, thumbnailLoader } from './thumbnailLoader'

export interface CellThumbnailOptions {
  /** Where thumbnails come from; the loader every grid shares by default. */
  loader?: Pick<typeof thumbnailLoader, 'load'>
  /** How long a cell that came into view during a scroll stays in view before it asks, in ms. */
  dwellMs?: number
  /** Whether the grid is being scrolled; by default, what the grids report. */
  moving?: () => boolean
}

/**
 * The object URL of the thumbnail at `requestUrl` (empty: none wanted) and whether it failed.
 * `failed` may also be set by the view (a picture shown without a thumbnail that did not load);
 * such a cell is given another chance when the connection comes back as well.
 */
export function useCellThumbnail(requestUrl: Ref<string>, options: CellThumbnailOptions = {}) {
  const { loader = thumbnailLoader, dwellMs = kThumbnailDwellMs, moving = gridIsMoving } = options
  const failed = ref(false)
  const objectUrl = ref('')
  let request: AbortController | undefined
  let dwellTimer: ReturnType<typeof setTimeout> | undefined

  function drop() {
    clearTimeout(dwellTimer)
    request?.abort()
    request = undefined
    if (objectUrl.value) URL.revokeObjectURL(objectUrl.value)
    objectUrl.value = ''
  }

  function ask(url: string) {
    drop()
    failed.value = false
    if (!url) return
    const current = new AbortController()
    request = current
    const load = () =>
      loader.load(url, current.signal).then(
        (blob) => {
          if (request === current) objectUrl.value = URL.createObjectURL(blob)
        },
        (e) => {
          if (!isAbortError(e) && request === current) failed.value = true
        },
      )
    // A cell that only flies by during a fling is gone before it asks.
    if (dwellMs > 0 && moving()) dwellTimer = setTimeout(load, dwellMs)
    else void load()
  }

  watch(requestUrl, ask, { immediate: true })
  // Once per reconnection, so a picture that is broken on the server is not asked for in a loop.
  watch(connectionLost, (lost) => {
    if (!lost && failed.value) ask(requestUrl.value)
  })
  onScopeDispose(drop)

  return { objectUrl, failed }
}
