// The order a result view shows its pictures in. The server pages them newest first; any other
// order needs them all, so choosing one loads the remaining pages (up to a bound) and the view
// sorts what it holds.
import { ref, watch } from 'vue'
import type { createFilesLoader } from '@/browse/cursorListLoader'
import { kServerOrder } from '@/browse/useSearchResultView'
import type { SortMethod } from '@/store/sortFiles'

/** Results loaded for a sort other than the server's: about a hundred pages, a few MB. */
export const kMaxSortedResults = 10_000

export function useResultOrder(iter: ReturnType<typeof createFilesLoader>) {
  const sort = ref<SortMethod>(kServerOrder)

  const idle = () =>
    new Promise<void>((resolve) => {
      if (!iter.loading.value) return resolve()
      const stop = watch(iter.loading, (busy) => {
        if (!busy) {
          stop()
          resolve()
        }
      })
    })

  /** Loads pages until every result (or the bound) is there, while the order needs them. */
  async function loadForSort() {
    while (sort.value !== kServerOrder && !iter.load.value && !iter.failed.value) {
      if ((iter.res.value?.length ?? 0) >= kMaxSortedResults) return
      await idle()
      try {
        if (!(await iter.next()) && !iter.loading.value) return
      } catch {
        return
      }
    }
  }
  watch(sort, () => void loadForSort())

  return { sort, loadForSort }
}
