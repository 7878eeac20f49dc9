// The batch download basket: files collected from any list, each path once, in the order they
// were added. Lives as long as the page; shared by every batch download pane and the menus.
import { defineStore } from 'pinia'
import { shallowRef } from 'vue'
import type { FileEntry } from '@/core/types'

export const useBatchDownloadStore = defineStore('useBatchDownloadStore', () => {
  const selectdFiles = shallowRef<FileEntry[]>([])

  /** Appends the entries; a path already in the basket keeps its first place. */
  function addFiles(entries: FileEntry[]) {
    const seen = new Set<string>()
    selectdFiles.value = [...selectdFiles.value, ...entries].filter(
      (f) => !seen.has(f.fullpath) && !!seen.add(f.fullpath),
    )
  }

  return { selectdFiles, addFiles }
})

/** The archive's download name: "tlv_", the local date and time as the user's locale writes them, ".zip". */
export function zipFileName(now = new Date()): string {
  return `tlv_${now.toLocaleString()}.zip`
}
