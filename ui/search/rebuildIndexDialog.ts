// The confirmation that rebuilds the image index, opened from the settings page and from a
// tag-search result grid whose one-tag search found nothing.
import { useFeedback } from '@/core/feedback'
import { t } from '@/i18n'
import { eventBus } from '@/store/eventBus'
import { rebuildIndex } from './db'

/** Asks first; on OK rebuilds, tells every search view the index is out of date, and says so. */
export function openRebuildIndexDialog(): void {
  const { dialog, message } = useFeedback()
  const d = dialog.warning({
    title: t('confirmRebuildImageIndex'),
    positiveText: t('confirm'),
    negativeText: t('cancel'),
    maskClosable: false,
    onPositiveClick: async () => {
      // The busy OK button still takes clicks: one rebuild per dialog at a time.
      if (d.loading) return false
      d.loading = true
      try {
        await rebuildIndex()
      } catch {
        return false
      } finally {
        d.loading = false
      }
      eventBus.emit('searchIndexExpired')
      message.success(t('rebuildComplete'))
      return true
    },
  })
}
