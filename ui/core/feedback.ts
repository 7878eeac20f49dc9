// Messages and dialogs that can be opened from outside any view (the API client's error
// handling, clipboard helpers). Created on first use, themed like the rest of the page.
import { computed } from 'vue'
import { createDiscreteApi, darkTheme } from 'naive-ui'
import type { DialogApi, MessageApi } from 'naive-ui'
import { isDark } from './theme'

interface Feedback {
  message: MessageApi
  dialog: DialogApi
}

let feedback: Feedback | undefined

export function useFeedback(): Feedback {
  if (!feedback) {
    const { message, dialog } = createDiscreteApi(['message', 'dialog'], {
      configProviderProps: computed(() => ({ theme: isDark.value ? darkTheme : null })),
    })
    feedback = { message, dialog }
  }
  return feedback
}
