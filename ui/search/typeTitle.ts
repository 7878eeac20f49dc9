// The title of a tag group: the catalog text whose key is the tag type, or the type itself
// for types without one. Used by TagSearch.
import { i18n, t } from '@/i18n'

export function typeTitle(type: string): string {
  // English holds every key, so a type with a text anywhere is found there.
  return i18n.global.te(type, 'en') ? t(type) : type
}
