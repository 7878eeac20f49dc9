// The workspace as plain data: columns (`Tab`), their panes (`Pane`) of the eight kinds, the
// persisted snapshots, and the drag data of a tab header. Held in the store's `tabList`.
import type { VNodeChild } from 'vue'
import type { FileEntry } from '@/core/types'

export type PaneKind =
  | 'empty'
  | 'local'
  | 'tag-search'
  | 'fuzzy-search'
  | 'tag-search-matched-image-grid'
  | 'img-sli'
  | 'global-setting'
  | 'batch-download'
  | 'duplicates'

/** A tab title: a text, or a rendered label (then `nameFallbackStr` holds its text form). */
export type PaneName = string | (() => VNodeChild)

interface PaneCommon {
  name: PaneName
  nameFallbackStr?: string
  /** Unique among all panes of the workspace. */
  key: string
}

/** A tag search as the tag search view builds it and its result grid sends it. */
export interface TagSearchQuery {
  and_tags: number[]
  or_tags: number[]
  not_tags: number[]
  folder_paths_str?: string
}

export interface EmptyPane extends PaneCommon {
  type: 'empty'
}
export interface LocalPane extends PaneCommon {
  type: 'local'
  path?: string
  walkModePath?: string
  stackKey?: string
}
export interface TagSearchPane extends PaneCommon {
  type: 'tag-search'
  searchScope?: string
}
export interface FuzzySearchPane extends PaneCommon {
  type: 'fuzzy-search'
  searchScope?: string
}
export interface MatchedImageGridPane extends PaneCommon {
  type: 'tag-search-matched-image-grid'
  /** Id of the tag-search view that owns the grid. */
  id: string
  selectedTagIds: TagSearchQuery
}
export interface ImgSliPane extends PaneCommon {
  type: 'img-sli'
  left: FileEntry
  right: FileEntry
}
export interface GlobalSettingPane extends PaneCommon {
  type: 'global-setting'
}
export interface DuplicatesPane extends PaneCommon {
  type: 'duplicates'
}
export interface BatchDownloadPane extends PaneCommon {
  type: 'batch-download'
  id?: string
}

export type Pane =
  | EmptyPane
  | LocalPane
  | TagSearchPane
  | FuzzySearchPane
  | MatchedImageGridPane
  | ImgSliPane
  | GlobalSettingPane
  | BatchDownloadPane
  | DuplicatesPane

/** One column of the workspace. */
export interface Tab {
  panes: Pane[]
  /** Key of the active pane; the empty text while the column is being filled. */
  key: string
  /** From uniqueId; the split view keys its columns by it. */
  id: string
}

/** A workspace snapshot: titles as plain text, `time` the page load's creation time. */
export interface TabListSnapshot {
  tabs: Tab[]
  time: number
}

/** The tab header being dragged. */
export interface DragingTab {
  tabIdx: number
  paneIdx: number
}

/** The "text/plain" drag data of a tab header. */
export interface TabDragPayload extends DragingTab {
  from: 'tab-drag'
}

export type DropMode = 'insert' | 'add-right'
