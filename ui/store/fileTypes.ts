// File kinds decided by extension, for the file list, the preview and the index views.

const kImageExtensions = new Set(['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'avif'])
const kVideoExtensions = new Set(['mp4', 'avi', 'mov', 'mkv', 'webm'])

/** Text after the last "." (the whole text without one), lower case; null for a non-text. */
function extensionOf(name: unknown): string | null {
  if (typeof name !== 'string') return null
  return name.slice(name.lastIndexOf('.') + 1).toLowerCase()
}

export function isImageFile(name: unknown): boolean {
  const ext = extensionOf(name)
  return ext !== null && kImageExtensions.has(ext)
}

export function isVideoFile(name: unknown): boolean {
  const ext = extensionOf(name)
  return ext !== null && kVideoExtensions.has(ext)
}

export function isMediaFile(name: unknown): boolean {
  return isImageFile(name) || isVideoFile(name)
}
