// Loaders of cursor-paged lists (search results, tag-search grids): one page per `next`, the
// cursors kept so a page can be fetched again, late results of an aborted request dropped.
// Used by useSearchResultView and the search views.
import { ref, shallowRef, type Ref, type ShallowRef } from 'vue'
import type { FileEntry } from '@/core/types'

export interface CursorInfo {
  has_next: boolean
  next_cursor?: string
  next?: string
}

export interface CursorPage {
  cursor: CursorInfo
  [key: string]: unknown
}

export type DataUpdateStrategy = 'replace' | 'merge'

export const kMergeNeedsListError = '数据更新策略为合并时仅可用于值为数组的情况'
export const kConcurrentIterationError = '不允许同时迭代'

/** Shared by every loader, so ids never repeat across loaders. */
let requestCounter = 0

export interface ResetOptions {
  refetch?: boolean
  force?: boolean
}

export interface CursorListLoader<P extends CursorPage, T> {
  cursorStack: Ref<string[]>
  res: ShallowRef<T | undefined>
  load: Ref<boolean>
  loading: Ref<boolean>
  /** The last page request failed: no further page is asked for until a reset (or an index). */
  failed: Ref<boolean>
  next: (idx?: number) => Promise<boolean>
  abort: () => void
  reset: (opts?: ResetOptions | boolean) => Promise<void>
  [Symbol.asyncIterator]: () => AsyncIterator<T | undefined, T | undefined>
  /** The fetch function, for views that need to know what they loaded with. */
  readonly fetchPage: (cursor: string) => Promise<P>
}

/**
 * @param fetchPage fetches the page for a cursor ("" asks for the first page)
 * @param transform turns a page into the data to apply
 * @param options `dataUpdateStrategy`: "replace" (default) or "merge" (append lists)
 */
export function useCursorListLoader<P extends CursorPage, T>(
  fetchPage: (cursor: string) => Promise<P>,
  transform: (page: P) => T,
  options: { dataUpdateStrategy?: DataUpdateStrategy } = {},
): CursorListLoader<P, T> {
  const strategy = options.dataUpdateStrategy ?? 'replace'
  const cursorStack = ref<string[]>([''])
  const res = shallowRef<T | undefined>()
  const load = ref(false)
  const loading = ref(false)
  const failed = ref(false)
  let currentId: number | undefined
  const aborted = new Set<number>()

  function apply(data: T) {
    if (strategy === 'replace') {
      res.value = data
      return
    }
    const prev = res.value ?? ([] as unknown as T)
    if (!Array.isArray(prev) || !Array.isArray(data)) throw new Error(kMergeNeedsListError)
    res.value = [...prev, ...data] as unknown as T
  }

  async function next(idx?: number): Promise<boolean> {
    if (loading.value || ((load.value || failed.value) && idx === undefined)) return false
    const stack = cursorStack.value
    const at = idx ?? stack.length - 1
    if (at < 0 || at >= stack.length) return false
    loading.value = true
    const id = ++requestCounter
    currentId = id
    const fromLast = at === stack.length - 1
    try {
      let page: P
      try {
        page = await fetchPage(stack[at])
      } catch (e) {
        // One request per failure: a list that fills itself would ask again at once.
        if (!aborted.has(id)) failed.value = true
        throw e
      }
      if (aborted.has(id)) {
        aborted.delete(id)
        return false
      }
      apply(transform(page))
      if (fromLast) {
        load.value = !page.cursor.has_next
        if (page.cursor.has_next) {
          const nextCursor = page.cursor.next_cursor || page.cursor.next
          if (typeof nextCursor !== 'string') throw new Error('next cursor must be a text')
          cursorStack.value = [...cursorStack.value, nextCursor]
        }
      }
      return true
    } finally {
      if (currentId === id) {
        loading.value = false
        currentId = undefined
      }
    }
  }

  function abort() {
    if (currentId !== undefined) aborted.add(currentId)
    currentId = undefined
    loading.value = false
  }

  async function reset(opts: ResetOptions | boolean = {}) {
    const { refetch = false, force = false } = typeof opts === 'boolean' ? { refetch: opts } : opts
    if (force) abort()
    if (loading.value) throw new Error('cannot reset while a page is loading')
    cursorStack.value = ['']
    res.value = undefined
    load.value = false
    loading.value = false
    failed.value = false
    if (refetch) await next()
  }

  return {
    cursorStack,
    res,
    load,
    loading,
    failed,
    next,
    abort,
    reset,
    fetchPage,
    [Symbol.asyncIterator]() {
      return {
        async next() {
          if (loading.value) throw new Error(kConcurrentIterationError)
          const fetched = await next()
          return { done: !fetched, value: res.value }
        },
      }
    },
  }
}

export interface FilesPage extends CursorPage {
  files: FileEntry[]
}

/** A merging loader of `FileEntry` pages: all pages so far, in page order, as one list. */
export function createFilesLoader(fetchPage: (cursor: string) => Promise<FilesPage>) {
  return useCursorListLoader<FilesPage, FileEntry[]>(fetchPage, (page) => page.files, {
    dataUpdateStrategy: 'merge',
  })
}
