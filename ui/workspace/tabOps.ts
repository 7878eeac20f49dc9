// The workspace edits as plain functions over `tabList`: closing a pane, dropping a dragged
// tab, opening a pane in the column to the right, snapshots and the result-grid placement.
// The store, the start page and the workspace views call them.
import { cloneDeep } from 'lodash-es'
import type { DropMode, MatchedImageGridPane, Pane, Tab, TabDragPayload, TabListSnapshot, TagSearchQuery } from './types'

/** Closes the pane `key` of column `tabIdx`; an emptied workspace gets `makeEmptyColumn()`. */
export function closePane(tabList: Tab[], tabIdx: number, key: string, makeEmptyColumn: () => Tab): void {
  const tab = tabList[tabIdx]
  if (!tab) return
  const i = tab.panes.findIndex((pane) => pane.key === key)
  if (i < 0) return
  if (tab.key === key) tab.key = (i === 0 ? tab.panes[1]?.key : tab.panes[i - 1]?.key) ?? ''
  tab.panes.splice(i, 1)
  if (tab.panes.length === 0) tabList.splice(tabIdx, 1)
  if (tabList.length === 0) tabList.push(makeEmptyColumn())
}

/** The tab payload carried by a drop's "text" data, or undefined for any other drop. */
export function parseTabDragPayload(text: string | undefined | null): TabDragPayload | undefined {
  if (!text) return undefined
  try {
    const data: unknown = JSON.parse(text)
    if (data === null || typeof data !== 'object') return undefined
    const payload = data as Partial<TabDragPayload>
    if (payload.from !== 'tab-drag') return undefined
    if (typeof payload.tabIdx !== 'number' || typeof payload.paneIdx !== 'number') return undefined
    return payload as TabDragPayload
  } catch {
    return undefined
  }
}

/**
 * Moves pane `paneIdx` of column `src` onto zone `mode` of column `dst`: appended and made
 * active ("insert"), or into a new column right of `dst` ("add-right"). An emptied source
 * column is removed. Returns false when nothing changed.
 */
export function dropTab(
  tabList: Tab[],
  src: number,
  paneIdx: number,
  dst: number,
  mode: DropMode,
  newId: () => string,
): boolean {
  if (mode === 'insert' && src === dst) return false
  const source = tabList[src]
  const target = tabList[dst]
  const pane = source?.panes[paneIdx]
  if (!source || !target || !pane) return false
  source.panes.splice(paneIdx, 1)
  source.key = (source.panes[paneIdx - 1] ?? source.panes[0])?.key ?? ''
  if (mode === 'insert') {
    target.panes.push(pane)
    target.key = pane.key
  } else {
    tabList.splice(dst + 1, 0, { panes: [pane], key: pane.key, id: newId() })
  }
  if (source.panes.length === 0) {
    const at = tabList.indexOf(source)
    if (at >= 0) tabList.splice(at, 1)
  }
  return true
}

/** A deep copy of `tabList` with every title as plain text. */
export function snapshotTabs(tabList: Tab[]): Tab[] {
  return tabList.map((tab) => ({
    ...cloneDeep({ ...tab, panes: [] }),
    panes: tab.panes.map((pane) => {
      const { name, ...rest } = pane
      const text = typeof name === 'string' ? name : (pane.nameFallbackStr ?? '')
      return { ...cloneDeep(rest), name: text } as Pane
    }),
  }))
}

/**
 * The snapshot list after recording `tabList`: the first element mirrors this page load
 * (`time`), the second is the last state of the previous load; at most two are kept.
 */
export function recordSnapshot(
  history: TabListSnapshot[] | undefined,
  tabList: Tab[],
  time: number,
): TabListSnapshot[] {
  const tabs = snapshotTabs(tabList)
  const list = history ? [...history] : []
  if (list.length === 0 || list[0].time !== time) list.unshift({ tabs, time })
  else list[0] = { ...list[0], tabs }
  return list.slice(0, 2)
}

/** Appends `pane` to the column right of `tabIdx`, made active there; adds that column if missing. */
export function openToTheSide(tabList: Tab[], tabIdx: number, pane: Pane, newId: () => string): void {
  if (!tabList[tabIdx + 1]) tabList.splice(tabIdx + 1, 0, { panes: [], key: '', id: newId() })
  const right = tabList[tabIdx + 1]
  right.panes.push(pane)
  right.key = pane.key
}

/** Updates the grid owned by tag-search view `id`, or opens one in the column right of `tabIdx`. */
export function openMatchedGrid(
  tabList: Tab[],
  tabIdx: number,
  id: string,
  selectedTagIds: TagSearchQuery,
  makePane: () => Pick<MatchedImageGridPane, 'key' | 'name'>,
  newId: () => string,
): void {
  for (const tab of tabList) {
    for (const pane of tab.panes) {
      if (pane.type === 'tag-search-matched-image-grid' && pane.id === id) {
        pane.selectedTagIds = cloneDeep(selectedTagIds)
        return
      }
    }
  }
  const pane: MatchedImageGridPane = {
    type: 'tag-search-matched-image-grid',
    id,
    selectedTagIds: cloneDeep(selectedTagIds),
    ...makePane(),
  }
  openToTheSide(tabList, tabIdx, pane, newId)
}

/** Largest decimal pane key or column id of the snapshots that the id counter could produce. */
export function largestCounterId(snapshots: TabListSnapshot[] | undefined): number {
  // Start-page keys begin with a 13-digit millisecond time; the counter never gets near that,
  // so only smaller values can clash with ids made later in this page load.
  const kCounterLimit = 1e12
  let max = 0
  const consider = (value: unknown) => {
    if (typeof value !== 'string' || !/^\d+$/.test(value)) return
    const n = Number(value)
    if (n < kCounterLimit && n > max) max = n
  }
  for (const snapshot of snapshots ?? []) {
    for (const tab of snapshot.tabs ?? []) {
      consider(tab.id)
      for (const pane of tab.panes ?? []) {
        consider(pane.key)
        if ('id' in pane) consider(pane.id)
      }
    }
  }
  return max
}
