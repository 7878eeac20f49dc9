// The text form of a key combination, as stored in the store's `shortcut` map and matched by
// the full-screen preview's key handler.

/** E.g. "Ctrl + KeyD", "Shift + Ctrl + Digit1"; the empty text when no part applies. */
export type ShortcutString = string

/** The modifier and code parts of a key event that a shortcut is made of. */
export type ShortcutKeyEvent = Pick<KeyboardEvent, 'shiftKey' | 'ctrlKey' | 'metaKey' | 'code'>

/** The `shortcutString` of a key-down event; Alt and keys other than letters and digits add nothing. */
export function formatShortcut(keyEvent: ShortcutKeyEvent): ShortcutString {
  const parts: string[] = []
  if (keyEvent.shiftKey) parts.push('Shift')
  if (keyEvent.ctrlKey) parts.push('Ctrl')
  if (keyEvent.metaKey) parts.push('Cmd')
  if (keyEvent.code.startsWith('Key') || keyEvent.code.startsWith('Digit')) parts.push(keyEvent.code)
  return parts.join(' + ')
}
