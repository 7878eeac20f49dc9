// The label of a filterable picker's option with the part that matches the typed text in red.
// Used by the sort picker of stackView and the tag pickers of the tag search view.
import { h, type VNodeChild } from 'vue'

/** `label` with `length` characters from `at` in red; the plain label when nothing is typed or matched. */
export function highlightMatch(label: string, at: number, length: number): VNodeChild {
  if (length === 0 || at < 0) return label
  const end = at + length
  return h('span', [label.slice(0, at), h('span', { class: 'match', style: { color: 'red' } }, label.slice(at, end)), label.slice(end)])
}
