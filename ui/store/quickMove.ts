// The quick-move folder list built from /global_setting, the alias names of added folders,
// and the label -> folder map with which folder panes are named.
import type { GlobalConf, OutdirKey } from '@/core/types'
import { checkPathExists } from '@/core/apiClient'
import { t } from '@/i18n'
import { normalizePath, resolvePath } from './paths'

/** One quick-move folder. */
export interface QuickMovePath {
  /** A global_setting key, "cwd", "home" or "desktop" for presets; the path for added folders. */
  key: string
  /** Display label, in the language current when the list was built. */
  zh?: string
  dir: string
  can_delete: boolean
  /** "preset", or the stored type of an added folder ("walk" or "scanned"). */
  type: string
  /** An added folder named on the server's command line: the page cannot remove it. */
  command_line?: boolean
}

type PresetKey = OutdirKey | 'cwd' | 'home' | 'desktop'

/** Preset entries in the order the list shows them, with the message key of each label. */
const kPresets: { key: PresetKey; label: () => string }[] = [
  { key: 'outdir_txt2img_samples', label: () => t('t2i') },
  { key: 'outdir_img2img_samples', label: () => t('i2i') },
  { key: 'outdir_save', label: () => t('saveButtonSavesTo') },
  { key: 'outdir_extras_samples', label: () => t('extra') },
  { key: 'outdir_grids', label: () => t('gridImage') },
  { key: 'outdir_img2img_grids', label: () => t('i2i-grid') },
  { key: 'outdir_samples', label: () => t('image') },
  { key: 'outdir_txt2img_grids', label: () => t('t2i-grid') },
  { key: 'cwd', label: () => t('workingFolder') },
  { key: 'home', label: () => 'home' },
  { key: 'desktop', label: () => t('desktop') },
]

/** A preset's folder as `conf` names it, before resolving; '' when it names none. */
function rawCandidate(conf: GlobalConf, key: PresetKey): string {
  switch (key) {
    case 'cwd':
      return conf.sd_cwd ?? ''
    case 'home':
      return conf.home ?? ''
    case 'desktop':
      return conf.home ? `${conf.home}/Desktop` : ''
    default: {
      const value = conf.global_setting?.[key]
      return typeof value === 'string' ? value : ''
    }
  }
}

/** The preset candidates of `conf`, resolved against `sd_cwd` where non-empty. */
function presetCandidates(conf: GlobalConf): Record<PresetKey, string> {
  const candidates = {} as Record<PresetKey, string>
  for (const { key } of kPresets) {
    let dir = rawCandidate(conf, key)
    if (dir) {
      try {
        dir = resolvePath(dir, conf.sd_cwd ?? '')
      } catch (e) {
        console.error(e)
      }
    }
    candidates[key] = dir
  }
  return candidates
}

/**
 * The alias name of an added folder: the shortest of the texts in which a known folder at
 * the start of or inside the path is replaced by "$" and its name; undefined with no usable row.
 */
export function aliasName(path: string, rows: [name: string, folder: string][]): string | undefined {
  const normalized = normalizePath(path)
  let best: string | undefined
  for (const [name, folder] of rows) {
    if (!name || !folder) continue
    const text = normalized.replace(folder, () => `$${name}`)
    if (best === undefined || text.length < best.length) best = text
  }
  return best
}

/** The alias table of `conf`: home, desktop, working folder, txt2img and img2img output. */
export function aliasRows(conf: GlobalConf, resolved: Record<string, string>): [string, string][] {
  return [
    ['home', conf.home ?? ''],
    [t('desktop'), resolved.desktop ?? ''],
    [t('workingFolder'), conf.cwd ?? ''],
    [t('t2i'), resolved.outdir_txt2img_samples ?? ''],
    [t('i2i'), resolved.outdir_img2img_samples ?? ''],
  ]
}

/** The quick-move list of `conf`: existing presets, then the added folders, without repeats. */
export async function buildQuickMovePaths(conf: GlobalConf): Promise<QuickMovePath[]> {
  const candidates = presetCandidates(conf)
  const asked = Object.values(candidates).filter((p) => p !== '')
  const exists = await checkPathExists(asked)
  const list: QuickMovePath[] = []
  for (const preset of kPresets) {
    const dir = candidates[preset.key]
    if (!dir || !exists?.[dir]) continue
    list.push({ key: preset.key, zh: preset.label(), dir, can_delete: false, type: 'preset' })
  }
  const rows = aliasRows(conf, candidates)
  for (const extra of conf.extra_paths ?? []) {
    list.push({
      key: extra.path,
      zh: aliasName(extra.path, rows),
      dir: extra.path,
      can_delete: true,
      type: extra.type,
      ...(extra.command_line ? { command_line: true } : {}),
    })
  }
  const seen = new Set<string>()
  return list.filter((entry) => {
    const id = JSON.stringify([entry.key, entry.type])
    if (seen.has(id)) return false
    seen.add(id)
    return true
  })
}

/** Output-folder keys whose entries name folder panes. */
const kAliasedKeys = new Set([
  'outdir_extras_samples',
  'outdir_save',
  'outdir_txt2img_samples',
  'outdir_img2img_samples',
  'outdir_img2img_grids',
  'outdir_txt2img_grids',
])

/** Label -> folder of the output-folder entries, in list order (a later label wins). */
export function derivePathAliasMap(paths: QuickMovePath[]): Record<string, string> {
  const map: Record<string, string> = {}
  for (const entry of paths) {
    if (kAliasedKeys.has(entry.key) && entry.zh !== undefined) map[entry.zh] = entry.dir
  }
  return map
}
