// True while file items are being dragged anywhere in the page: the image comparison's drop
// areas appear while it holds (its store reads this flag). Also the file URIs a drag offers to
// other programs (file managers, editors, browsers), beside the page's own payload.
import { ref } from 'vue'
import type { FileEntry } from '@/core/types'

export const fileDragging = ref(false)

/** A file: URI for an absolute path; "C:/x" and "C:\\x" become "file:///C:/x". */
export function fileUri(path: string): string {
  const slashed = path.replace(/\\/g, '/')
  const rooted = slashed.startsWith('/') ? slashed : `/${slashed}`
  return `file://${rooted.split('/').map(encodeURIComponent).join('/').replace(/^\/([A-Za-z])%3A/, '/$1:')}`
}

/** The text/uri-list of the files among `entries` (folders are left to the page's own drops). */
export function fileUriList(entries: Pick<FileEntry, 'fullpath' | 'type'>[]): string {
  return entries
    .filter((f) => f.type === 'file')
    .map((f) => fileUri(f.fullpath))
    .join('\r\n')
}
