// What happens to file items: clicks with the selection rules, select-all keys, every menu
// action, the preview shortcuts, the generation-information dialog state and the file event
// listeners of a folder pane. Used by stackView and the search result views.
import { ref, watch } from 'vue'
import { useEventListener } from '@vueuse/core'
import type { FileEntry } from '@/core/types'
import {
  apiBaseUrl,
  genInfoCompleted,
  getImageGenInfo,
  openFolder,
  sendImgPath,
  toFileUrl,
} from '@/core/apiClient'
import { useFeedback } from '@/core/feedback'
import { t } from '@/i18n'
import { useGlobalStore } from '@/store/useGlobalStore'
import { eventBus, listenBusEvent } from '@/store/eventBus'
import { formatShortcut } from '@/store/shortcut'
import { normalizePath, resolvePath } from '@/store/paths'
import { copyToClipboard, createTaskQueue, downloadUrls } from '@/store/utils'
import { actionTargets, selectionAfterClick } from './selection'
import { parentFolder, pathsHiddenByRemoval } from './fileTransfer'
import { outpaintPrompts } from './genInfo'
import {
  deleteWithConfirm,
  openRenameDialog,
  undoLastFileOperation,
  type AddFilesEvent,
  type RemoveFilesEvent,
} from './fileOperations'
import { moveFiles, batchUpdateImageTag, toggleCustomTagToImg } from './api'
import { useTagStore } from './useTagStore'
import { useBatchDownloadStore } from './useBatchDownloadStore'
import type { PaneState } from './useHookShareState'
import { openFolderPane } from './useFolderLocation'

export interface MenuChoice {
  key?: string | number
}

const kTransferChannel = 'tlv-image-transfer-bus'

function postToWebUi(event: string, fields: Record<string, unknown>) {
  try {
    const containerId = (window.parent as unknown as { TLV_container_id?: unknown }).TLV_container_id
    const channel = new BroadcastChannel(kTransferChannel)
    channel.postMessage({ TLV_container_id: containerId, event, ...fields })
    channel.close()
  } catch (e) {
    console.error(e)
  }
}

function topOrigin(): string {
  try {
    return window.top?.location.origin ?? window.location.origin
  } catch {
    return window.location.origin
  }
}

function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable)
}

export function useFileItemCommands(
  state: PaneState,
  options: {
    openNext?: (entry: FileEntry) => Promise<void>
    /** Folder panes follow the file events of their folder; result views hide removals themselves. */
    folderPane?: boolean
  } = {},
) {
  const store = useGlobalStore()
  const tagStore = useTagStore()
  const batchStore = useBatchDownloadStore()
  const feedback = useFeedback()
  const { multiSelectedIdxs, sortedFiles, previewIdx, currLocation } = state
  const showGenInfo = ref(false)
  const imageGenInfo = ref('')
  const q = createTaskQueue()

  function onFileItemClick(e: MouseEvent, file: FileEntry, idx: number) {
    previewIdx.value = idx
    store.fullscreenPreviewInitialUrl = toFileUrl(file)
    const next = selectionAfterClick(multiSelectedIdxs.value, idx, e)
    if (next) {
      multiSelectedIdxs.value = next
      e.stopPropagation()
      return
    }
    options.openNext?.(file).catch(() => {})
  }

  // Select all: the link and Ctrl/Cmd+A while the pointer is in the view.
  let pointerInside = false
  const onEnter = () => (pointerInside = true)
  const onLeave = () => (pointerInside = false)
  state.useEventListen('selectAll', () => {
    multiSelectedIdxs.value = sortedFiles.value.map((_, i) => i)
  })

  function customTag(id: number) {
    return store.conf?.all_custom_tags?.find((tag) => tag.id === id)
  }

  function onPreviewShortcut(e: KeyboardEvent) {
    const text = formatShortcut(e)
    if (!text) return
    const action = Object.entries(store.shortcut as Record<string, string>).find(([, v]) => v && v === text)?.[0]
    if (!action) return
    e.preventDefault()
    e.stopPropagation()
    const file = sortedFiles.value[previewIdx.value]
    if (!file) return
    if (action === 'delete') {
      if (toFileUrl(file) === store.fullscreenPreviewInitialUrl) {
        feedback.message.warning(t('fullscreenRestriction'))
        return
      }
      onContextMenuClick({ key: 'deleteFiles' }, file, previewIdx.value)
    } else if (action === 'download') {
      onContextMenuClick({ key: 'download' }, file, previewIdx.value)
    } else if (action.startsWith('toggle_tag_')) {
      const tag = store.conf?.all_custom_tags?.find((x) => x.name === action.slice('toggle_tag_'.length))
      if (tag) onContextMenuClick({ key: `toggle-tag-${tag.id}` }, file, previewIdx.value)
    }
  }

  function onKeydown(e: KeyboardEvent) {
    if (state.previewing.value) {
      onPreviewShortcut(e)
      return
    }
    const text = formatShortcut(e)
    if (pointerInside && (text === 'Ctrl + KeyZ' || text === 'Cmd + KeyZ') && !isTextField(e.target)) {
      e.preventDefault()
      undoInPane().catch(() => {})
      return
    }
    if (pointerInside && (text === 'Ctrl + KeyA' || text === 'Cmd + KeyA')) {
      const target = e.target as HTMLElement | null
      if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA')) return
      e.preventDefault()
      state.eventEmitter.emit('selectAll')
    }
  }

  /**
   * Undo of the last file operation: the panes showing the folders it emptied hide what left, and
   * this pane reloads (what came back is listed again).
   */
  async function undoInPane() {
    const job = await undoLastFileOperation()
    const byFolder = new Map<string, string[]>()
    for (const d of job.done ?? []) {
      const folder = parentFolder(d.from)
      byFolder.set(folder, [...(byFolder.get(folder) ?? []), d.from])
    }
    for (const [loc, paths] of byFolder) eventBus.emit('removeFiles', { paths, loc } satisfies RemoveFilesEvent)
    state.eventEmitter.emit('refresh')
  }

  /** Rename (F2 and the menu): the caption and the custom tags follow on the server. */
  async function renameEntry(file: FileEntry) {
    const renamed = await openRenameDialog(file)
    if (!renamed) return
    eventBus.emit('removeFiles', { paths: [file.fullpath], loc: currLocation.value } satisfies RemoveFilesEvent)
    state.eventEmitter.emit('refresh')
  }

  // A click that reaches the document clears the selection; so does a new current folder, but
  // not the rest of a listing arriving for the folder already shown.
  const clearSelection = () => {
    if (multiSelectedIdxs.value.length) multiSelectedIdxs.value = []
  }
  watch(state.currPage, (page, before) => {
    if (!(before?.partial && page?.curr === before.curr)) clearSelection()
  })
  useEventListener(document, 'keydown', onKeydown, true)
  useEventListener(document, 'click', clearSelection)
  useEventListener(state.stackViewEl, 'pointerenter', onEnter)
  useEventListener(state.stackViewEl, 'pointerleave', onLeave)

  // File events of a folder pane.
  const isSearchResult = () => options.folderPane === false
  listenBusEvent('removeFiles', ({ paths, loc }: RemoveFilesEvent) => {
    if (!state.currPage.value || isSearchResult()) return
    if (normalizePath(loc) !== normalizePath(currLocation.value)) return
    state.hideFiles(pathsHiddenByRemoval(paths))
    // The selection holds indices into the list, which now shift: kept, they would name other files.
    clearSelection()
  })
  listenBusEvent('addFiles', ({ files, loc }: AddFilesEvent) => {
    const page = state.currPage.value
    if (!page || isSearchResult()) return
    if (normalizePath(loc) !== normalizePath(currLocation.value)) return
    const s = state.stack.value.slice()
    s[s.length - 1] = { ...page, files: [...files, ...page.files] }
    state.stack.value = s
  })

  async function sendToWebUi(tab: string, file: FileEntry) {
    if (state.spinning.value) return
    state.spinning.value = true
    try {
      await sendImgPath(file.fullpath)
      postToWebUi('click_hidden_button', { btnEleId: 'tlv_hidden_img_update_trigger' })
      await genInfoCompleted()
      postToWebUi('click_hidden_button', { btnEleId: `tlv_hidden_tab_${tab}` })
    } catch (e) {
      console.error(e)
      feedback.message.error('发送图像失败，请携带console的错误消息找开发者')
    } finally {
      state.spinning.value = false
    }
  }

  async function onContextMenuClick(choice: MenuChoice, file: FileEntry, idx: number) {
    const key = String(choice.key)
    const targets = actionTargets(sortedFiles.value, multiSelectedIdxs.value, idx)
    const paths = targets.map((f) => f.fullpath)
    try {
      if (key.startsWith('toggle-tag-')) {
        const id = Number(key.slice('toggle-tag-'.length))
        const res = await toggleCustomTagToImg(id, file.fullpath)
        await tagStore.refreshTags([file.fullpath])
        const tag = customTag(id)?.name ?? ''
        feedback.message.success(t(res?.is_remove ? 'removedTagFromImage' : 'addedTagToImage', { tag }))
        return
      }
      if (key.startsWith('batch-add-tag-') || key.startsWith('batch-remove-tag-')) {
        const id = Number(key.slice(key.indexOf('-tag-') + 5))
        const action = key.includes('add') ? 'add' : 'remove'
        await batchUpdateImageTag(id, paths, action)
        await tagStore.refreshTags(paths)
        feedback.message.success(t(action === 'add' ? 'addCompleted' : 'removeCompleted'))
        return
      }
      if (key.startsWith('send2controlnet-')) {
        postToWebUi('send_to_control_net', { type: key.slice('send2controlnet-'.length), url: toFileUrl(file) })
        return
      }
      switch (key) {
        case 'previewInNewWindow':
          window.open(toFileUrl(file))
          return
        case 'download':
          downloadUrls(targets.map((f) => toFileUrl(f, true)))
          return
        case 'copyPreviewUrl': {
          const url = toFileUrl(file)
          const absolute = apiBaseUrl.value.startsWith('/') ? topOrigin() + url : url
          await copyToClipboard(absolute)
          return
        }
        case 'send2txt2img':
        case 'send2img2img':
        case 'send2inpaint':
        case 'send2extras':
          await sendToWebUi(key.slice('send2'.length), file)
          return
        case 'send2outpaint': {
          imageGenInfo.value = await q.pushAction(() => getImageGenInfo(file.fullpath)).res
          postToWebUi('send_to_outpaint', { url: toFileUrl(file), ...outpaintPrompts(imageGenInfo.value) })
          return
        }
        case 'send2savedDir': {
          const saved = store.quickMovePaths.find((p) => p.key === 'outdir_save')
          if (!saved) {
            feedback.message.error(t('unknownSavedDir'))
            return
          }
          const dest = resolvePath(saved.dir, store.conf?.sd_cwd ?? '/')
          await moveFiles(paths, dest, true)
          eventBus.emit('removeFiles', { paths, loc: currLocation.value } satisfies RemoveFilesEvent)
          eventBus.emit('addFiles', { files: targets, loc: dest } satisfies AddFilesEvent)
          return
        }
        case 'openInNewTab':
          return openFolderPane(state, file.fullpath, 'tab')
        case 'openOnTheRight':
          return openFolderPane(state, file.fullpath, 'right')
        case 'openWithWalkMode':
          return openFolderPane(state, file.fullpath, 'walk')
        case 'send2BatchDownload':
          batchStore.addFiles(targets)
          return
        case 'viewGenInfo':
          showGenInfo.value = true
          imageGenInfo.value = await q.pushAction(() => getImageGenInfo(file.fullpath)).res
          return
        case 'openWithLocalFileBrowser':
          await openFolder(file.fullpath)
          return
        case 'deleteFiles':
          await deleteWithConfirm(targets, currLocation.value)
          return
        case 'rename':
          await renameEntry(file)
          return
      }
    } catch {
      // The API client has reported the failure.
    }
  }

  return { onFileItemClick, onContextMenuClick, renameEntry, undoInPane, showGenInfo, imageGenInfo, q }
}
