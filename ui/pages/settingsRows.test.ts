import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { i18n, setLanguage } from '@/i18n'
import ShortcutField from './ShortcutField.vue'
import { ignoredConfirmRows, shortcutRows } from './settingsRows'

describe('settings rows', () => {
  it('without custom tags: exactly Download and Delete', () => {
    expect(shortcutRows(undefined)).toEqual([
      { label: 'Download', member: 'download' },
      { label: 'Delete', member: 'delete' },
    ])
    expect(shortcutRows([])).toHaveLength(2)
  })

  it('with custom tags: one toggle row per tag, in list order, after the fixed rows', () => {
    expect(shortcutRows([{ name: 'keep' }, { name: 'red fox' }]).slice(2)).toEqual([
      { label: 'Toggle Selection of Tag "keep"', member: 'toggle_tag_keep' },
      { label: 'Toggle Selection of Tag "red fox"', member: 'toggle_tag_red fox' },
    ])
  })

  it('one skip-confirmation row per member, labelled in the current language', () => {
    expect(ignoredConfirmRows({ deleteOneOnly: false })).toEqual([
      { label: 'Do not confirm when deleting a single file', member: 'deleteOneOnly' },
    ])
    setLanguage('zhHans')
    try {
      expect(ignoredConfirmRows({ deleteOneOnly: true })[0].label).not.toBe('Do not confirm when deleting a single file')
    } finally {
      setLanguage('en')
    }
  })
})

describe('shortcut field', () => {
  type Key = { code: string; key?: string; shiftKey?: boolean; ctrlKey?: boolean; altKey?: boolean }
  it.each<[string, string, Key[], string]>([
    ['Shift + Ctrl + 1', '', [{ code: 'ShiftLeft', shiftKey: true }, { code: 'ControlLeft', shiftKey: true, ctrlKey: true }, { code: 'Digit1', shiftKey: true, ctrlKey: true }], 'Shift + Ctrl + Digit1'],
    ['Alt + K keeps only the key', '', [{ code: 'AltLeft', altKey: true }, { code: 'KeyK', altKey: true }], 'KeyK'],
    ['Escape changes nothing', 'Ctrl + KeyD', [{ code: 'Escape', key: 'Escape' }], 'Ctrl + KeyD'],
    ['Control then D: each key-down replaces the last', '', [{ code: 'ControlLeft', ctrlKey: true }, { code: 'KeyD', ctrlKey: true }], 'Ctrl + KeyD'],
  ])('%s', async (_name, start, keys, expected) => {
    let value = start
    const wrapper = mount(ShortcutField, {
      props: { modelValue: start, 'onUpdate:modelValue': (v: string) => wrapper.setProps({ modelValue: (value = v) }) },
      attachTo: document.body,
      global: { plugins: [i18n] },
    })
    const input = wrapper.find('input')
    let reachedParent = false
    const onParent = () => (reachedParent = true)
    document.body.addEventListener('keydown', onParent)
    for (const key of keys) {
      const event = new KeyboardEvent('keydown', { key: key.key ?? key.code, bubbles: true, cancelable: true, ...key })
      input.element.dispatchEvent(event)
      expect(event.defaultPrevented).toBe(true)
      await wrapper.vm.$nextTick()
    }
    document.body.removeEventListener('keydown', onParent)
    expect(value).toBe(expected)
    expect(input.element.value).toBe(expected)
    expect(reachedParent).toBe(false)
    wrapper.unmount()
  })

  it('lets Tab and Shift+Tab through to move the focus, recording nothing', () => {
    const wrapper = mount(ShortcutField, {
      props: { modelValue: 'KeyK', 'onUpdate:modelValue': () => expect.unreachable('recorded a Tab') },
      global: { plugins: [i18n] },
    })
    for (const shiftKey of [false, true]) {
      const event = new KeyboardEvent('keydown', { key: 'Tab', code: 'Tab', shiftKey, bubbles: true, cancelable: true })
      wrapper.find('input').element.dispatchEvent(event)
      expect(event.defaultPrevented).toBe(false)
    }
    wrapper.unmount()
  })

  it('Clear empties the value', async () => {
    let value = 'KeyK'
    const wrapper = mount(ShortcutField, { props: { modelValue: value, 'onUpdate:modelValue': (v: string) => (value = v) },
      global: { plugins: [i18n] },
    })
    await wrapper.find('button').trigger('click')
    expect(value).toBe('')
  })
})
