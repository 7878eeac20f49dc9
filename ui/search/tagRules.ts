// How the tag search view orders, groups, labels and filters tags, how a chip click changes
// the query, and what a new custom tag's answer means. Plain functions, used by TagSearch,
// TagPicker and the custom-tag controls.
import type { Tag } from '@/core/types'
import type { TagSearchQuery } from '@/workspace/types'

/** The fixed order of tag groups; types outside it come after all of these. */
export const kTypeOrder = [
  'custom',
  'Model',
  'lora',
  'lyco',
  'pos',
  'size',
  'Postprocess upscaler',
  'Postprocess upscale by',
  'Sampler',
] as const

export const kCustomType = 'custom'

/** A type's place in the group order; every unlisted type shares the place after the list. */
export function typeRank(type: string): number {
  const i = (kTypeOrder as readonly string[]).indexOf(type)
  return i < 0 ? kTypeOrder.length : i
}

/** A copy sorted by count, largest first; equal counts keep the server's order. */
export function sortTagsByCount(tags: readonly Tag[]): Tag[] {
  return [...tags].sort((a, b) => b.count - a.count)
}

export interface TagGroup {
  type: string
  tags: Tag[]
}

/**
 * The sorted tags split by type, each group in the sorted order, the groups in type order.
 * Unlisted types follow in the order in which their first tag appears; with `withCustom` a
 * custom group is there even when it holds no tag (it carries the add control).
 */
export function groupTags(sorted: readonly Tag[], { withCustom = false } = {}): TagGroup[] {
  const byType = new Map<string, Tag[]>()
  if (withCustom) byType.set(kCustomType, [])
  for (const tag of sorted) {
    const list = byType.get(tag.type)
    if (list) list.push(tag)
    else byType.set(tag.type, [tag])
  }
  return [...byType.entries()]
    .map(([type, tags]) => ({ type, tags }))
    .sort((a, b) => typeRank(a.type) - typeRank(b.type))
}

/** "display_name : name" when the tag has a display name, else its name. */
export function tagLabel(tag: Pick<Tag, 'name' | 'display_name'>): string {
  return tag.display_name ? `${tag.display_name} : ${tag.name}` : tag.name
}

/** The label of a picker option: "[type] " and the tag label. */
export function longTagLabel(tag: Pick<Tag, 'name' | 'type' | 'display_name'>): string {
  return `[${tag.type}] ${tagLabel(tag)}`
}

export interface TagOption {
  tag: Tag
  label: string
  /** Where the typed text starts in `label`; -1 when nothing is typed. */
  at: number
}

/** A picker option with its label in lower case, made once per tag list. */
export interface IndexedTagOption {
  tag: Tag
  label: string
  lower: string
}

export function indexTagOptions(sorted: readonly Tag[]): IndexedTagOption[] {
  return sorted.map((tag) => {
    const label = longTagLabel(tag)
    return { tag, label, lower: label.toLowerCase() }
  })
}

/**
 * The picker options for the typed text: those whose long label holds it in any letter case,
 * earliest match first, ties in the given (count) order.
 */
export function filterTagOptions(options: readonly IndexedTagOption[], typed: string): TagOption[] {
  if (!typed) return options.map(({ tag, label }) => ({ tag, label, at: -1 }))
  const needle = typed.toLowerCase()
  const out: TagOption[] = []
  for (const o of options) {
    const at = o.lower.indexOf(needle)
    if (at >= 0) out.push({ tag: o.tag, label: o.label, at })
  }
  return out.sort((a, b) => a.at - b.at)
}

/** Every id chosen in any of the three lists. */
export function selectedIds(q: TagSearchQuery): Set<number> {
  return new Set([...q.and_tags, ...q.or_tags, ...q.not_tags])
}

/** How a chosen tag takes part in the query: exact match, match any, or exclude. */
export type ChipKind = 'and' | 'or' | 'not'

/** The sign drawn on a chosen chip of each kind, beside its own colour. */
export const kChipSigns: Record<ChipKind, string> = { and: '✓', or: '∨', not: '−' }

/** The kind of every chosen id; a tag in several lists counts as the first of and, or, not. */
export function chipKinds(q: TagSearchQuery): Map<number, ChipKind> {
  const kinds = new Map<number, ChipKind>()
  for (const id of q.not_tags) kinds.set(id, 'not')
  for (const id of q.or_tags) kinds.set(id, 'or')
  for (const id of q.and_tags) kinds.set(id, 'and')
  return kinds
}

/** The favourites tag: it cannot be deleted, so its chip has no remove control. */
export const kFavouriteTag = 'like'

/** Whether a chip of the custom group offers to delete its tag. */
export function canRemoveTag(tag: Pick<Tag, 'name' | 'type'>): boolean {
  return tag.type === kCustomType && tag.name !== kFavouriteTag
}

/**
 * The query without the ids that `known` does not hold (a tag deleted, or dropped by a rebuild):
 * a stale id would show as a bare number, and would match nothing. Returns whether it changed.
 */
export function dropUnknownTags(q: TagSearchQuery, known: ReadonlySet<number>): boolean {
  let changed = false
  for (const list of ['and_tags', 'or_tags', 'not_tags'] as const) {
    const kept = q[list].filter((id) => known.has(id))
    if (kept.length !== q[list].length) {
      q[list] = kept
      changed = true
    }
  }
  return changed
}

/**
 * True when `tags` holds every tag of the index: a status that lists only the most used tags of
 * a type (with `tag_totals`) cannot tell a tag the user picked elsewhere from a deleted one.
 */
export function listsEveryTag(tags: readonly Tag[], totals: Record<string, number> | undefined): boolean {
  if (!totals) return true
  const listed = new Map<string, number>()
  for (const tag of tags) listed.set(tag.type, (listed.get(tag.type) ?? 0) + 1)
  return Object.entries(totals).every(([type, total]) => (listed.get(type) ?? 0) >= total)
}

/** The tags a view lists: those no picture carries are left out, except custom ones. */
export function listedTags(tags: readonly Tag[]): Tag[] {
  return tags.filter((tag) => tag.count > 0 || tag.type === kCustomType)
}

/** A chip click: a chosen tag leaves all three lists, any other joins the exact-match list. */
export function toggleChip(q: TagSearchQuery, id: number): void {
  if (selectedIds(q).has(id)) {
    q.and_tags = q.and_tags.filter((x) => x !== id)
    q.or_tags = q.or_tags.filter((x) => x !== id)
    q.not_tags = q.not_tags.filter((x) => x !== id)
  } else {
    q.and_tags = [...q.and_tags, id]
  }
}

export interface AddTagOutcome {
  /** The name belongs to a tag of another type: say so. */
  otherType: boolean
  /** The view lists that tag already: say so and change nothing. */
  exists: boolean
}

/** What the answer of add_custom_tag means for a view that lists `viewTags`. */
export function addTagOutcome(viewTags: readonly Tag[], answer: Tag): AddTagOutcome {
  return {
    otherType: answer.type !== kCustomType,
    exists: viewTags.some((tag) => tag.id === answer.id),
  }
}
