// Adding and removing the user's own folders from the start page: the host's folder picker, a
// confirmation, the /db/extra_paths call, then the success message and the bus events that
// make search views offer an update and rebuild the quick-move list.
import { addExtraPath, removeExtraPath } from '@/browse/api'
import { useFeedback } from '@/core/feedback'
import { hasHost, pickFolder } from '@/core/hostBridge'
import { t } from '@/i18n'
import { eventBus } from '@/store/eventBus'

/** The folder types the start page adds: walk-mode folders and scanned (quick-move) folders. */
export type ExtraFolderType = 'walk' | 'scanned'

/** Where the folder picker is missing (a browser tab) the "+" items cannot add anything. */
export function canPickFolder(): boolean {
  return hasHost()
}

/** Opens a confirmation; resolves true on OK, false on Cancel or when it is closed. */
function confirm(content: string): Promise<boolean> {
  const { dialog } = useFeedback()
  return new Promise((resolve) => {
    dialog.warning({
      title: t('confirm'),
      content,
      positiveText: t('confirm'),
      negativeText: t('cancel'),
      onPositiveClick: () => resolve(true),
      onNegativeClick: () => resolve(false),
      onClose: () => resolve(false),
      onMaskClick: () => resolve(false),
    })
  })
}

function announceChange(messageKey: string): void {
  useFeedback().message.success(t(messageKey))
  eventBus.emit('searchIndexExpired')
  eventBus.emit('updateGlobalSetting')
}

/** Picks a folder and, once confirmed, adds it as `type`. Does nothing without a picker. */
export async function addExtraFolder(type: ExtraFolderType): Promise<void> {
  if (!canPickFolder()) return
  let path: string | null
  try {
    path = await pickFolder()
  } catch (e) {
    console.error(e)
    return
  }
  if (!path) return
  if (!(await confirm(t('confirmToAddToExtraPath')))) return
  try {
    await addExtraPath(path, type)
  } catch {
    return // reported by the API client
  }
  announceChange('addCompleted')
}

/** Removes folder `dir` of `type` once confirmed. */
export async function removeExtraFolder(dir: string, type: ExtraFolderType): Promise<void> {
  if (!(await confirm(t('confirmDelete')))) return
  try {
    await removeExtraPath(dir, type)
  } catch {
    return
  }
  announceChange('removeCompleted')
}
