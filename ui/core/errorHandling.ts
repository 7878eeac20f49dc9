// The one place where failed server calls are reported to the user: the 401 key prompt, the
// "secret_key_required" dialog and the transient error message. Called by the API client.
import { h } from 'vue'
import { t } from '@/i18n'
import { useFeedback } from './feedback'
import { promptServerKey } from './serverKey'

/** A failed API call as its caller sees it; `message` is the text that was shown. */
export class ApiError extends Error {
  /** HTTP status; absent for network errors and timeouts. */
  readonly status?: number
  /** The `detail` member of the error body, when there was one. */
  readonly detail?: unknown
  /** True when nothing was shown (the key prompt was dismissed). */
  readonly silent: boolean

  constructor(message: string, options: { status?: number; detail?: unknown; silent?: boolean } = {}) {
    super(message)
    this.name = 'ApiError'
    this.status = options.status
    this.detail = options.detail
    this.silent = options.silent ?? false
  }
}

/** What the HTTP layer knows about a failed call. */
export interface CallFailure {
  status?: number
  /** The parsed error body, when it was JSON. */
  body?: unknown
}

function detailOf(body: unknown): unknown {
  return body !== null && typeof body === 'object' ? (body as { detail?: unknown }).detail : undefined
}

function isSecretKeyRequired(detail: unknown): boolean {
  return (
    detail !== null && typeof detail === 'object' && (detail as { type?: unknown }).type === 'secret_key_required'
  )
}

/** The user-facing error, after the prompt or message it calls for has been shown. */
export async function reportCallFailure(failure: CallFailure): Promise<ApiError> {
  const detail = detailOf(failure.body)
  const { message, dialog } = useFeedback()
  if (failure.status === 401) {
    const keyStored = await promptServerKey()
    if (!keyStored) return new ApiError('', { status: 401, detail, silent: true })
  }
  if (isSecretKeyRequired(detail)) {
    const text = t('secretKeyRequiredWarnMsg')
    dialog.error({
      title: t('secretKeyMustBeConfigured'),
      content: () => h('div', { style: 'white-space: pre-wrap' }, text),
      style: { width: '60vw' },
    })
    return new ApiError(text, { status: failure.status, detail })
  }
  const text = typeof detail === 'string' && detail !== '' ? detail : t('errorOccurred')
  message.error(text)
  return new ApiError(text, { status: failure.status, detail })
}
