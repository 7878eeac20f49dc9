// The tags of files as the image index knows them, fetched once per path for the entries in
// view, and the colour of each tag name. Shared by every file list and the preview panel.
import { defineStore } from 'pinia'
import { shallowReactive } from 'vue'
import { getImageTags } from './api'
import { paletteColor, tagColorIndex } from './tagColor'

export interface CellTag {
  id: number
  name: string
  type?: string
}

export const useTagStore = defineStore('useTagStore', () => {
  /** fullpath -> tags; an empty list stands for "no tags" or "request running". */
  const tagMap = shallowReactive(new Map<string, CellTag[]>())
  const colors = new Map<string, string>()

  function getColor(name: string): string {
    let color = colors.get(name)
    if (!color) {
      color = paletteColor(tagColorIndex(name))
      colors.set(name, color)
    }
    return color
  }

  async function fetchImageTags(paths: string[]): Promise<void> {
    const wanted = [...new Set(paths)].filter((p) => !tagMap.has(p))
    if (wanted.length === 0) return
    for (const p of wanted) tagMap.set(p, [])
    try {
      const res = await getImageTags(wanted)
      for (const p of wanted) tagMap.set(p, res?.[p] ?? [])
    } catch (e) {
      for (const p of wanted) tagMap.delete(p)
      throw e
    }
  }

  async function refreshTags(paths: string[]): Promise<void> {
    for (const p of paths) tagMap.delete(p)
    await fetchImageTags(paths)
  }

  return { tagMap, getColor, fetchImageTags, refreshTags }
})
