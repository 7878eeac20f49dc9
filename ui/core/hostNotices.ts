// What the desktop host reports on its own, shown as short messages: where a download was
// saved or why it failed, and that the page was reloaded after its web process died.
import { t } from '@/i18n'
import { useFeedback } from './feedback'
import { onHostEvent, type HostEvent } from './hostBridge'

/** The message for one host event, or null when it needs none (drops, cancelled downloads). */
export function hostNotice(event: HostEvent): { kind: 'success' | 'error' | 'warning'; text: string } | null {
  if (event.type === 'recovered') return { kind: 'warning', text: t('hostPageRecovered') }
  if (event.type !== 'download') return null
  if (event.state === 'finished') return { kind: 'success', text: `${t('hostDownloadSaved')} ${event.path ?? ''}` }
  if (event.state === 'failed') return { kind: 'error', text: `${t('hostDownloadFailed')} ${event.error ?? ''}` }
  return null
}

/** Starts showing the host's notices; does nothing outside the desktop host. */
export function startHostNotices(): void {
  onHostEvent((event) => {
    const notice = hostNotice(event)
    if (notice) useFeedback().message[notice.kind](notice.text)
  })
}
