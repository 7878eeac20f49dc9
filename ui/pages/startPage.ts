// The start page's logic as plain functions: which folders go to which card, the pane a launch
// makes, opening it in place or in a new tab of the workspace, the restorable snapshot and the
// address of a new window. emptyStartup.vue calls them with the global store's fields.
import { cloneDeep } from 'lodash-es'
import { t } from '@/i18n'
import type { QuickMovePath } from '@/store/quickMove'
import type { LocalPane, Pane, PaneKind, Tab, TabListSnapshot } from '@/workspace/types'

/** The kinds the launch card offers, in order. */
export type LaunchKind = Extract<
  PaneKind,
  'local' | 'tag-search' | 'fuzzy-search' | 'duplicates' | 'global-setting' | 'batch-download'
>

export const kLaunchKinds: LaunchKind[] = ['local', 'tag-search', 'fuzzy-search', 'duplicates', 'global-setting', 'batch-download']

/** The label of a launch kind in the current language; it also titles the pane made for it. */
export function launchLabel(kind: LaunchKind): string {
  switch (kind) {
    case 'local':
      return t('local')
    case 'tag-search':
      return t('imgSearch')
    case 'fuzzy-search':
      return t('fuzzy-search')
    case 'duplicates':
      return t('duplicates')
    case 'global-setting':
      return t('globalSettings')
    case 'batch-download':
      return `${t('batchDownload')} / ${t('archive')}`
  }
}

/** Output-folder keys whose folders are also offered for walk mode. */
const kWalkModeKeys = new Set([
  'outdir_txt2img_samples',
  'outdir_img2img_samples',
  'outdir_txt2img_grids',
  'outdir_img2img_grids',
])

/** The folders of the walk-mode card: the output folders above and the added "walk" folders. */
export function walkModeFolders(paths: QuickMovePath[]): QuickMovePath[] {
  return paths.filter((p) => kWalkModeKeys.has(p.key) || p.type === 'walk')
}

/** The folders of the quick-move card: everything but the added "walk" folders. */
export function quickMoveFolders(paths: QuickMovePath[]): QuickMovePath[] {
  return paths.filter((p) => p.type !== 'walk')
}

export interface MakePaneOptions {
  path?: string
  walk?: boolean
  /** Milliseconds since the epoch; the key begins with it. */
  now?: number
}

/** The pane the start page opens for `kind`; `newId` is the page's uniqueId. */
export function makeStartPagePane(kind: LaunchKind, newId: () => string, options: MakePaneOptions = {}): Pane {
  const key = `${options.now ?? Date.now()}${newId()}`
  const name = launchLabel(kind)
  if (kind !== 'local') return { type: kind, name, key } as Pane
  const pane: LocalPane = { type: 'local', name, key }
  if (options.path !== undefined) {
    pane.path = options.path
    if (options.walk) pane.walkModePath = options.path
  }
  return pane
}

/** Replaces pane `paneIdx` of column `tabIdx` (the start page) by `pane`, made active. */
export function openInPlace(tabList: Tab[], tabIdx: number, paneIdx: number, pane: Pane): void {
  const tab = tabList[tabIdx]
  if (!tab) return
  tab.panes.splice(paneIdx, 1, pane)
  tab.key = pane.key
}

/** Appends `pane` to column `tabIdx`; the active pane stays. */
export function openInNewTab(tabList: Tab[], tabIdx: number, pane: Pane): void {
  tabList[tabIdx]?.panes.push(pane)
}

/** The columns of the previous page load's snapshot, copied, or undefined when none is usable. */
export function lastRecordTabs(history: TabListSnapshot[] | undefined): Tab[] | undefined {
  const tabs = history?.[1]?.tabs
  if (!Array.isArray(tabs) || tabs.length === 0) return undefined
  return cloneDeep(tabs)
}

/** The address a new window opens when the page is embedded; dark when the top page is. */
export function newWindowPath(topHref: string): string {
  return topHref.includes('theme=dark') ? '/tolvane?__theme=dark' : '/tolvane'
}
