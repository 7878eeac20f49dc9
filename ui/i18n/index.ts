// The message catalogs and the one lookup every view uses. Built before the root view mounts;
// the global store switches the language through setLanguage when its `lang` changes.
import { createI18n } from 'vue-i18n'
import { en } from './en'
import { zhHans } from './zhHans'
import { zhHant } from './zhHant'
import { de } from './de'

export const languages = ['en', 'zhHans', 'zhHant', 'de'] as const
export type LangCode = (typeof languages)[number]

/** Display names of the languages, each in its own language, for the language picker. */
export const languageNames: Record<LangCode, string> = {
  en: 'English',
  zhHans: '简体中文',
  zhHant: '繁體中文',
  de: 'Deutsch',
}

/**
 * The language to start with, from the web view's preferred language tag.
 * @param tag defaults to navigator.language
 */
export function detectLanguage(tag: string = globalThis.navigator?.language ?? 'en'): LangCode {
  const lower = tag.toLowerCase()
  if (lower.startsWith('zh')) return /hk|tw|mo/.test(lower) ? 'zhHant' : 'zhHans'
  if (lower === 'de' || lower === 'de-de') return 'de'
  return 'en'
}

export const i18n = createI18n({
  legacy: false,
  locale: detectLanguage(),
  fallbackLocale: 'en',
  // "zh" answers with the simplified texts.
  messages: { en, zhHans, zh: zhHans, zhHant, de },
  missingWarn: false,
  fallbackWarn: false,
})

/** The text of `key` in the current language (English, then the key itself, as fallbacks). */
export function t(key: string, args: Record<string, unknown> = {}): string {
  return i18n.global.t(key, args)
}

export function setLanguage(lang: string): void {
  i18n.global.locale.value = lang as LangCode
}

export function currentLanguage(): string {
  return i18n.global.locale.value
}
