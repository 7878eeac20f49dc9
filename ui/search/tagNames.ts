// The tags the search views have seen, by id, so that a result view can name the tags of its
// query in words. Filled whenever a view reads the index status; a tag deleted leaves it.
import { shallowRef } from 'vue'
import type { Tag } from '@/core/types'

const known = new Map<number, Tag>()
/** Changes whenever `known` does, so that computed texts follow. */
const version = shallowRef(0)

export function rememberTags(tags: readonly Tag[]): void {
  for (const tag of tags) known.set(tag.id, tag)
  version.value++
}

export function forgetTag(id: number): void {
  if (known.delete(id)) version.value++
}

/** The tag of that id, if a view has seen it. */
export function knownTag(id: number): Tag | undefined {
  void version.value
  return known.get(id)
}
