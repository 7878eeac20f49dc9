// Small inline icons of the file list and the preview panel, drawn as SVG so they look the same
// in every web view whatever fonts it has.
import { h } from 'vue'

const svg = (d: string, size: number, fill = 'currentColor') =>
  h('svg', { viewBox: '0 0 24 24', width: size, height: size, fill, 'aria-hidden': 'true' }, [h('path', { d })])

const kFolderOpen =
  'M20 6h-8l-2-2H4c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V8c0-1.1-.9-2-2-2zm0 12H4V8h16v10z'
const kDocument =
  'M14 2H6c-1.1 0-2 .9-2 2v16c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2V8l-6-6zm4 18H6V4h7v5h5v11z'
const kDatabase =
  'M12 3C7.6 3 4 4.3 4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6c0-1.7-3.6-3-8-3zm0 2c3.9 0 6 1.1 6 1s-2.1 1-6 1-6-.9-6-1 2.1-1 6-1zm6 13c0 .1-2.1 1-6 1s-6-.9-6-1v-2.3c1.5.8 3.6 1.3 6 1.3s4.5-.5 6-1.3V18zm0-4.3c0 .1-2.1 1.3-6 1.3s-6-1.2-6-1.3v-2.4c1.5.8 3.6 1.3 6 1.3s4.5-.5 6-1.3v2.4zm0-4.4C18 9.4 15.9 10 12 10s-6-.6-6-.7V8.3C7.5 9 9.6 9.4 12 9.4s4.5-.4 6-1.1v1z'

export const FolderIcon = (size = 64) => svg(kFolderOpen, size)
export const DocumentIcon = (size = 64) => svg(kDocument, size)
export const DatabaseIcon = (size = 14) => svg(kDatabase, size)
