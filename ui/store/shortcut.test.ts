import { describe, expect, it } from 'vitest'
import { formatShortcut } from './shortcut'

describe('formatShortcut', () => {
  const key = (code: string, mods: { shift?: boolean; ctrl?: boolean; meta?: boolean; alt?: boolean } = {}) =>
    new KeyboardEvent('keydown', {
      code,
      shiftKey: mods.shift,
      ctrlKey: mods.ctrl,
      metaKey: mods.meta,
      altKey: mods.alt,
    })

  it.each<[KeyboardEvent, string]>([
    [key('KeyD', { ctrl: true }), 'Ctrl + KeyD'],
    [key('Digit1', { shift: true, ctrl: true }), 'Shift + Ctrl + Digit1'],
    [key('KeyD'), 'KeyD'],
    [key('Delete'), ''],
    [key('KeyK', { alt: true }), 'KeyK'],
    [key('KeyS', { meta: true, shift: true }), 'Shift + Cmd + KeyS'],
    [key('Enter', { ctrl: true }), 'Ctrl'],
  ])('%#: %s', (event, expected) => {
    expect(formatShortcut(event)).toBe(expected)
  })
})
