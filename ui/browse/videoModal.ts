// The video dialog of a video cell: the player on the file's URL and a download button.
import { h } from 'vue'
import { NButton } from 'naive-ui'
import type { FileEntry } from '@/core/types'
import { toFileUrl } from '@/core/apiClient'
import { useFeedback } from '@/core/feedback'
import { t } from '@/i18n'
import { downloadUrls } from '@/store/utils'

export function openVideoModal(file: FileEntry): void {
  const embedded = window.parent !== window
  useFeedback().dialog.create({
    title: file.name,
    showIcon: false,
    maskClosable: true,
    style: { width: '80vw' },
    content: () =>
      h('div', { class: 'tlv-video-modal' }, [
        h('video', {
          src: toFileUrl(file),
          autoplay: true,
          controls: true,
          style: { maxHeight: embedded ? '60vh' : '80vh', maxWidth: '100%', display: 'block', margin: '0 auto' },
        }),
        h(
          NButton,
          { style: { marginTop: '8px' }, onClick: () => downloadUrls([toFileUrl(file, true)]) },
          () => `⤓ ${t('download')}`,
        ),
      ]),
  })
}
