// Stepping through the pictures of a list in the full-screen preview: videos, folders and other
// files are passed over. Used by usePreviewNavigation.
import type { FileEntry } from '@/core/types'
import { isImageFile } from '@/store/fileTypes'

export type StepDirection = 'prev' | 'next'

/** Index of the nearest image from `from` in the direction, or -1 when there is none. */
export function findImageIndex(files: FileEntry[], from: number, dir: StepDirection): number {
  const step = dir === 'next' ? 1 : -1
  for (let i = from + step; i >= 0 && i < files.length; i += step) {
    if (isImageFile(files[i].name)) return i
  }
  return -1
}
