// The image comparison's shared state: the two pictures of the drop port, whether a file drag
// is running, whether the start page opened the port, and whether the drawer shows. In memory
// only. Read by the drop port, the drawer, the start page and the folder lists' drags.
import { computed, ref } from 'vue'
import { defineStore } from 'pinia'
import type { FileEntry } from '@/core/types'
import { fileDragging } from '@/browse/fileDragging'
import { useGlobalStore } from '@/store/useGlobalStore'
import { t } from '@/i18n'
import { uniqueId } from '@/store/utils'
import type { ImgSliPane, Tab } from '@/workspace/types'

/** True when the active pane of some column is a comparison pane. */
export function hasActiveImgSliPane(tabList: Tab[]): boolean {
  return tabList.some((tab) => tab.panes.some((pane) => pane.key === tab.key && pane.type === 'img-sli'))
}

/** Whether the drop port shows. */
export function dropPortVisible(s: {
  fileDragging: boolean
  left?: FileEntry
  right?: FileEntry
  opened: boolean
  imgSliActived: boolean
}): boolean {
  return (s.fileDragging || !!s.left || !!s.right || s.opened) && !s.imgSliActived
}

/** The title of a comparison pane: note the blank after "(" and none before ")". */
export function imgSliPaneName(left: FileEntry, right: FileEntry): string {
  return `${t('imgCompare')} ( ${left.name} vs ${right.name})`
}

export const useImgSliStore = defineStore('useImgSliStore', () => {
  const global = useGlobalStore()
  const left = ref<FileEntry>()
  const right = ref<FileEntry>()
  const opened = ref(false)
  const drawerVisible = ref(false)
  const imgSliActived = computed(() => hasActiveImgSliPane(global.tabList))

  /** Appends a comparison of the two pictures to the first column and activates it. */
  function openInNewTab(): void {
    if (!left.value || !right.value) return
    const pane: ImgSliPane = {
      type: 'img-sli',
      left: { ...left.value },
      right: { ...right.value },
      name: imgSliPaneName(left.value, right.value),
      key: uniqueId(),
    }
    const first = global.tabList[0]
    if (!first) {
      global.tabList.push({ panes: [pane], key: pane.key, id: uniqueId() })
      return
    }
    first.panes.push(pane)
    first.key = pane.key
  }

  return { left, right, fileDragging, opened, drawerVisible, imgSliActived, openInNewTab }
})
