// The one global store of the page: the workspace, the server's configuration, the quick-move
// list and the user's settings, thirteen of which persist in local storage. Views read and
// write its fields directly; the workspace operations live here so any view can call them.
import { computed, ref, watch } from 'vue'
import { defineStore } from 'pinia'
import type { GlobalConf } from '@/core/types'
import { switchToOwnWebUiTab } from '@/core/embedBridge'
import { detectLanguage, setLanguage, t } from '@/i18n'
import type { DragingTab, EmptyPane, LocalPane, Tab, TabListSnapshot, TagSearchQuery } from '@/workspace/types'
import { largestCounterId, openMatchedGrid, recordSnapshot } from '@/workspace/tabOps'
import type { SortMethod } from './sortFiles'
import type { QuickMovePath } from './quickMove'
import { derivePathAliasMap } from './quickMove'
import type { ShortcutString } from './shortcut'
import { ensureUniqueIdAbove, removeHostUrlParams, topLevelSearchParams, uniqueId } from './utils'

/** The persisted fields, in the order in which they are written. */
export const kPersistedFields = [
  'dontShowAgainNewImgOpts',
  'defaultSortingMethod',
  'defaultGridCellWidth',
  'dontShowAgain',
  'lang',
  'enableThumbnail',
  'tabListHistoryRecord',
  'recent',
  'gridThumbnailResolution',
  'longPressOpenContextMenu',
  'onlyFoldersAndImages',
  'shortcut',
  'ignoredConfirmActions',
] as const

/** A folder the folder pane visited, newest first in `recent`. */
export interface RecentEntry {
  path: string
  /** Key of the pane that visited it. */
  key: string
}

/** The URL action names that stand for configured output folders. */
const kUrlPathAliases: Record<string, string> = {
  extra: 'outdir_extras_samples',
  save: 'outdir_save',
  txt2img: 'outdir_txt2img_samples',
  img2img: 'outdir_img2img_samples',
}

export const useGlobalStore = defineStore(
  'useGlobalStore',
  () => {
    /** This page load's time; the snapshot of this load carries it. */
    const pageLoadTime = Date.now()

    const defaultSortingMethod = ref<SortMethod>('created-time-desc')
    const defaultGridCellWidth = ref(256)
    const createEmptyPane = (): EmptyPane => ({ type: 'empty', name: t('emptyStartPage'), key: uniqueId() })
    const lang = ref<string>(detectLanguage())
    const tabList = ref<Tab[]>([])
    const conf = ref<GlobalConf | undefined>()
    const quickMovePaths = ref<QuickMovePath[]>([])
    const pathAliasMap = computed(() => derivePathAliasMap(quickMovePaths.value))
    const enableThumbnail = ref(true)
    const dragingTab = ref<DragingTab | undefined>()
    const tabListHistoryRecord = ref<TabListSnapshot[] | undefined>()
    const saveRecord = () => {
      tabListHistoryRecord.value = recordSnapshot(tabListHistoryRecord.value, tabList.value, pageLoadTime)
    }
    const recent = ref<RecentEntry[]>([])
    const gridThumbnailResolution = ref(512)
    const longPressOpenContextMenu = ref(false)
    const openTagSearchMatchedImageGridInRight = (tabIdx: number, id: string, selectedTagIds: TagSearchQuery) =>
      openMatchedGrid(
        tabList.value,
        tabIdx,
        id,
        selectedTagIds,
        () => ({ key: uniqueId(), name: t('searchResults') }),
        uniqueId,
      )
    const onlyFoldersAndImages = ref(true)
    const fullscreenPreviewInitialUrl = ref('')
    const shortcut = ref<Record<string, ShortcutString>>({ delete: '', download: '' })
    const dontShowAgain = ref(false)
    const dontShowAgainNewImgOpts = ref(false)
    const ignoredConfirmActions = ref<Record<string, boolean>>({ deleteOneOnly: false })

    watch(lang, (value) => setLanguage(value), { immediate: true, flush: 'sync' })
    // The first assignment is the restore of the previous loads' snapshots: ids made from now
    // on start above theirs, so a restored workspace never shares a pane key with a new pane.
    watch(tabListHistoryRecord, (value) => ensureUniqueIdAbove(largestCounterId(value)), {
      flush: 'sync',
      once: true,
    })

    /** A new column holding one empty start page. */
    const createEmptyColumn = (): Tab => {
      const pane = createEmptyPane()
      return { panes: [pane], key: pane.key, id: uniqueId() }
    }
    /** Adds the first column with one empty start page; done once the root view has mounted. */
    const addFirstColumn = () => {
      tabList.value.push(createEmptyColumn())
    }

    /** Opens the folder that the top-level page's `?action=open&path=...` asks for, once. */
    const runUrlAction = () => {
      const params = topLevelSearchParams()
      if (params.get('action') !== 'open') return
      let path = params.get('path') ?? ''
      const setting = conf.value?.global_setting
      if (!path || !setting) return
      const aliased = kUrlPathAliases[path] ? setting[kUrlPathAliases[path]] : undefined
      if (typeof aliased === 'string' && aliased !== '') path = aliased
      const pane: LocalPane = { type: 'local', path, key: uniqueId(), name: '' }
      if (params.get('walk')) pane.walkModePath = path
      if (tabList.value.length === 0) tabList.value.push({ panes: [], key: '', id: uniqueId() })
      const first = tabList.value[0]
      first.panes.unshift(pane)
      first.key = pane.key
      switchToOwnWebUiTab()
      removeHostUrlParams(['action', 'path', 'walk'])
    }

    return {
      defaultSortingMethod,
      defaultGridCellWidth,
      pathAliasMap,
      createEmptyPane,
      createEmptyColumn,
      lang,
      tabList,
      conf,
      quickMovePaths,
      enableThumbnail,
      dragingTab,
      saveRecord,
      recent,
      tabListHistoryRecord,
      gridThumbnailResolution,
      longPressOpenContextMenu,
      openTagSearchMatchedImageGridInRight,
      onlyFoldersAndImages,
      fullscreenPreviewInitialUrl,
      shortcut,
      dontShowAgain,
      dontShowAgainNewImgOpts,
      ignoredConfirmActions,
      pageLoadTime,
      addFirstColumn,
      runUrlAction,
    }
  },
  { persist: { fields: kPersistedFields } },
)

export type GlobalStore = ReturnType<typeof useGlobalStore>
