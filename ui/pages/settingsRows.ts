// The settings page's rows that are built from data: the skip-confirmation checkboxes, the
// shortcut rows (fixed ones, then one per custom tag), the language options and the key
// capture of a shortcut field.
import type { Tag } from '@/core/types'
import { t } from '@/i18n'
import { languageNames, languages } from '@/i18n'
import { formatShortcut } from '@/store/shortcut'
import type { ShortcutKeyEvent, ShortcutString } from '@/store/shortcut'

export interface SettingRow {
  label: string
  /** The member of the store's map that the row edits. */
  member: string
}

/** One checkbox per member of `ignoredConfirmActions`, in member order. */
export function ignoredConfirmRows(actions: Record<string, boolean>): SettingRow[] {
  return Object.keys(actions).map((member) => ({ label: t(`${member}SkipConfirm`), member }))
}

/** Download, Delete, then one toggle per custom tag in list order. */
export function shortcutRows(customTags: Pick<Tag, 'name'>[] | undefined): SettingRow[] {
  return [
    { label: t('download'), member: 'download' },
    { label: t('deleteSelected'), member: 'delete' },
    ...(customTags ?? []).map((tag) => ({
      label: t('toggleTagSelection', { tag: tag.name }),
      member: `toggle_tag_${tag.name}`,
    })),
  ]
}

/** The language select's options; the names are each language's own and not translated. */
export const languageOptions = languages.map((value) => ({ value, label: languageNames[value] }))

/** The value a key-down leaves in a shortcut field: its text, or `current` when it has none. */
export function capturedShortcut(event: ShortcutKeyEvent, current: ShortcutString): ShortcutString {
  const text = formatShortcut(event)
  return text === '' ? current : text
}
