// A folder pane's title in the tab bar and the start page's recent places, both following the
// pane's location once it rests. Used by useFolderLocation.
import { h, watch } from 'vue'
import { debounce } from 'lodash-es'
import { useGlobalStore } from '@/store/useGlobalStore'
import { normalizePath } from '@/store/paths'
import type { PaneState } from './useHookShareState'
import { DatabaseIcon } from './icons'

/** The pane title and recent list follow the location once it has rested this long, in ms. */
const kTitleDebounceMs = 300
/** How many recent places the start page keeps. */
const kRecentMax = 20
/** A pane title is one clipped line of at most 256 px, so long folder names keep tabs usable. */
const kTitleStyle = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: '4px',
  maxWidth: '256px',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  whiteSpace: 'nowrap',
}

/** The title of a folder pane: a known output folder reads as its label, else the last segment. */
export function paneTitle(
  location: string,
  aliases: Record<string, string>,
  walk?: { label?: string },
): string {
  const lastSegment = location.split('/').filter(Boolean).pop() ?? location
  if (walk) return `Walk: ${walk.label ?? lastSegment}`
  const normalized = normalizePath(location)
  for (const [label, folder] of Object.entries(aliases)) {
    const prefix = normalizePath(folder)
    if (prefix && normalized.startsWith(prefix)) return label + normalized.slice(prefix.length)
  }
  return lastSegment
}

export function usePaneTitle(state: PaneState) {
  const store = useGlobalStore()
  const { currLocation, props } = state
  // Title and recent places, once the location rests.
  const updateTitle = debounce(() => {
    const pane = state.getPane() as Record<string, unknown> | undefined
    if (!pane || !currLocation.value) return
    pane.path = currLocation.value
    const walkRoot = props.value.walkModePath
    const title = paneTitle(
      currLocation.value,
      store.pathAliasMap ?? {},
      walkRoot ? { label: store.quickMovePaths.find((q) => q.dir === walkRoot)?.zh } : undefined,
    )
    pane.name = () =>
      h('span', { class: 'tlv-pane-title', style: kTitleStyle, title }, [DatabaseIcon(), h('span', { style: { overflow: 'hidden', textOverflow: 'ellipsis' } }, title)])
    pane.nameFallbackStr = title
    const key = String(pane.key)
    store.recent = [{ path: currLocation.value, key }, ...store.recent.filter((r) => r.key !== key)].slice(0, kRecentMax)
  }, kTitleDebounceMs)
  // Immediate: a pane that starts from a saved stack may already stand at its location.
  watch(currLocation, updateTitle, { immediate: true })
}
