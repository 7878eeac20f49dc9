// The server key: its cookie form and the prompt shown when the server answers 401.
// Called by the API client's error handling.
import { h, ref } from 'vue'
import { NInput } from 'naive-ui'
import { sha256 } from '@noble/hashes/sha2.js'
import { bytesToHex, utf8ToBytes } from '@noble/hashes/utils.js'
import { t } from '@/i18n'
import { useFeedback } from './feedback'

export const kServerKeyCookie = 'TLV_S'
const kServerKeySuffix = '_quorex'
/** Lets the cookie settle before the reload sends it with the page's next requests. */
const kReloadDelayMs = 100

/** 64 lowercase hexadecimal digits: SHA-256 of the key's UTF-8 bytes followed by the suffix. */
export function hashServerKey(key: string): string {
  return bytesToHex(sha256(utf8ToBytes(key + kServerKeySuffix)))
}

/** Session-storage flag: a key was typed and the page reloaded to try it. */
const kKeyTriedFlag = 'tlv-server-key-tried'

function sessionFlags(): Storage | undefined {
  try {
    return globalThis.sessionStorage
  } catch {
    return undefined
  }
}

/** Sets the key cookie on the page's own origin, path "/", no expiry (a session cookie). */
export function setServerKeyCookie(key: string): void {
  document.cookie = `${kServerKeyCookie}=${hashServerKey(key)}; path=/`
  sessionFlags()?.setItem(kKeyTriedFlag, '1')
}

/** The server accepted the page's key (it answered something other than 401). */
export function noteServerKeyAccepted(): void {
  sessionFlags()?.removeItem(kKeyTriedFlag)
}

/** True when the key typed before the last reload was refused. */
function typedKeyWasRefused(): boolean {
  return sessionFlags()?.getItem(kKeyTriedFlag) === '1'
}

/**
 * Asks for the server key. Resolves true after a non-empty key was stored and a reload
 * scheduled; false when the user confirmed an empty field or closed the dialog.
 */
export function promptServerKey(reload: () => void = () => location.reload()): Promise<boolean> {
  const typed = ref('')
  const refused = typedKeyWasRefused()
  return new Promise((resolve) => {
    const confirm = () => {
      if (typed.value === '') {
        resolve(false)
        return
      }
      setServerKeyCookie(typed.value)
      setTimeout(() => {
        reload()
        resolve(true)
      }, kReloadDelayMs)
    }
    const d = useFeedback().dialog.warning({
      title: t('serverKeyRequired'),
      content: () => [
        refused ? h('p', { class: 'wrong-key', style: 'color: #d03050; margin: 0 0 8px' }, t('wrongServerKey')) : null,
        h(NInput, {
          value: typed.value,
          placeholder: '',
          type: 'password',
          showPasswordOn: 'click',
          autofocus: true,
          'onUpdate:value': (v: string) => (typed.value = v),
          // Enter confirms, as the button does.
          onKeydown: (e: KeyboardEvent) => {
            if (e.key !== 'Enter' || e.isComposing) return
            e.preventDefault()
            confirm()
            d.destroy()
          },
        }),
      ],
      positiveText: t('confirm'),
      negativeText: t('cancel'),
      maskClosable: false,
      onPositiveClick: confirm,
      onNegativeClick: () => resolve(false),
      onClose: () => resolve(false),
      onMaskClick: () => resolve(false),
    })
  })
}
