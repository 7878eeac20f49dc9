// The endpoints of file browsing: folder listings and the file operations. Every call goes
// through apiClient, which reports failures; callers only see the rejection.
import { apiClient } from '@/core/apiClient'
import type { FileEntry } from '@/core/types'

export async function getTargetFolderFiles(folderPath: string): Promise<FileEntry[]> {
  const res = await apiClient.get<{ files: FileEntry[] }>('/files', { params: { folder_path: folderPath } })
  return res.files
}

export const moveFiles = (paths: string[], dest: string, createDestFolder?: boolean) =>
  apiClient.post<void>('/move_files', {
    file_paths: paths,
    dest,
    ...(createDestFolder ? { create_dest_folder: true } : {}),
  })

export const mkdirs = (destFolder: string) => apiClient.post<void>('/mkdirs', { dest_folder: destFolder })

/** The ZIP archive of the files, in the given order, as raw bytes. */
export const zipFiles = (paths: string[]) => apiClient.post<Blob>('/zip', { paths }, { responseType: 'blob' })

export const getImageTags = (paths: string[]) =>
  apiClient.post<Record<string, { id: number; name: string; type: string }[]>>('/db/get_image_tags', { paths })

export const toggleCustomTagToImg = (tagId: number, imgPath: string) =>
  apiClient.post<{ is_remove: boolean }>('/db/toggle_custom_tag_to_img', { tag_id: tagId, img_path: imgPath })

export const batchUpdateImageTag = (tagId: number, imgPaths: string[], action: 'add' | 'remove') =>
  apiClient.post<void>('/db/batch_update_image_tag', { tag_id: tagId, img_paths: imgPaths, action })

export const addExtraPath = (path: string, type: string) => apiClient.post<void>('/db/extra_paths', { path, type })
export const removeExtraPath = (path: string, type: string) =>
  apiClient.delete<void>('/db/extra_paths', { path, type })
