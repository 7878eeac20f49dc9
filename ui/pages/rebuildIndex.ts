// The confirmation that rebuilds the image index from the settings page.
import { apiClient } from '@/core/apiClient'
import { useFeedback } from '@/core/feedback'
import { t } from '@/i18n'
import { eventBus } from '@/store/eventBus'

/** Asks first; the OK button stays busy while the server rebuilds, a failure keeps the dialog. */
export function openRebuildIndexDialog(): void {
  const { dialog, message } = useFeedback()
  dialog.warning({
    title: t('confirmRebuildImageIndex'),
    positiveText: t('confirm'),
    negativeText: t('cancel'),
    onPositiveClick: async () => {
      try {
        await apiClient.post('/db/rebuild_index')
      } catch {
        return false
      }
      eventBus.emit('searchIndexExpired')
      message.success(t('rebuildComplete'))
    },
  })
}
