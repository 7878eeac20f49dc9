import { afterEach, describe, expect, it } from 'vitest'
import { de } from './de'
import { en } from './en'
import { detectLanguage, i18n, setLanguage, t } from './index'
import { zhHans } from './zhHans'
import { zhHant } from './zhHant'

/** Dotted keys of a catalog, nested groups flattened. */
function keysOf(catalog: object, prefix = ''): string[] {
  return Object.entries(catalog).flatMap(([k, v]) =>
    typeof v === 'string' ? [prefix + k] : keysOf(v as object, `${prefix}${k}.`),
  )
}

// The keys the German catalog leaves to English, apart from the ten launch-configuration keys.
const kNotInGerman = [
    'searchScope', 'specifiedSearchFolder', 'batchAddTag', 'batchRemoveTag', 'imageCompareTips',
    'dragToResizePanel', 'clickToToggleMaximizeMinimize', 'dragToMovePanel', 'privacyAndSecurity',
    'deleteOneOnlySkipConfirm', 'resetOnGlobalSettingsPage', 'secretKeyMustBeConfigured',
    'secretKeyRequiredWarnMsg', 'remove', 'batchDownload', 'archive', 'zipDownload',
    'batchDownloaDDragAndDropHint', 'lyco', 'sendToThirdPartyExtension', 'createFolder',
    'inputFolderName', 'desktop', 'move', 'majorUpdateCustomCellSizeTips', 'ImageBrowsingSettings',
    'other', 'livePreview', 'gridCellWidth', 'defaultGridCellWidth', 'thumbnailResolution',
    'confirmToAddToExtraPath', 'clientSpecificSettings', 'initiateSoftwareStartupConfig',
    'selectAll', 'close', 'fileName', 'resolution', 'fileSize', 'fullscreenview', 'imgCompare',
    'share', 'dragImageHere', 'copyLocationUrlSuccessMsg', 'multiSelectTips', 'copy', 'edit',
    'defaultSortingMethod', 'dontShowAgain', 'accessControlModeTips', 'changlog', 'clear',
    'toggleTagSelection', 'fullscreenRestriction', 'shortcutKey', 'shortcutKeyDescription',
    'copyPositivePrompt', 'sendToBatchDownload', 'onlyFoldersAndImages', 'regexSearchEnabledHint',
    'rebuildImageIndex', 'confirmRebuildImageIndex', 'rebuildComplete', 'tagSearchNoResultsMessage',
]

afterEach(() => setLanguage('en'))

describe('detectLanguage', () => {
  it.each([
    ['zh-TW', 'zhHant'],
    ['zh-HK', 'zhHant'],
    ['zh-Hant-MO', 'zhHant'],
    ['ZH-tw', 'zhHant'],
    ['zh', 'zhHans'],
    ['zh-CN', 'zhHans'],
    ['zh-SG', 'zhHans'],
    ['de', 'de'],
    ['de-DE', 'de'],
    ['de-AT', 'en'],
    ['de-CH', 'en'],
    ['fr-FR', 'en'],
    ['en-US', 'en'],
  ])('%s -> %s', (tag, expected) => {
    expect(detectLanguage(tag)).toBe(expected)
  })
})

describe('catalogs', () => {
  const all = keysOf(en)

  it('hold all 243 keys in English and both Chinese catalogs, with no empty text', () => {
    expect(all).toHaveLength(243)
    expect(new Set(all).size).toBe(243)
    for (const catalog of [zhHans, zhHant]) {
      expect(keysOf(catalog)).toEqual(all)
      expect(keysOf(catalog).filter((k) => t(k) === '')).toEqual([])
    }
    expect(all.filter((k) => k.startsWith('tauriLaunchConf.'))).toHaveLength(6)
    expect(all.filter((k) => k.startsWith('tauriLaunchConfMessages.'))).toHaveLength(4)
  })

  it('hold 169 keys in German: all but the listed ones', () => {
    const german = keysOf(de)
    expect(german).toHaveLength(169)
    const leftOut = all.filter((k) => !german.includes(k))
    expect(leftOut.filter((k) => !k.startsWith('tauriLaunchConf'))).toEqual(kNotInGerman)
    expect(leftOut.filter((k) => k.startsWith('tauriLaunchConf'))).toHaveLength(10)
  })

  it('keep the placeholder in every language that has the text', () => {
    for (const key of ['toggleTagSelection', 'addedTagToImage', 'removedTagFromImage'] as const) {
      for (const catalog of [en, zhHans, zhHant, de] as Record<string, unknown>[]) {
        if (key in catalog) expect(catalog[key]).toContain('{tag}')
      }
    }
  })
})

describe('lookup', () => {
  it.each<[string, string, Record<string, unknown>, string]>([
    ['de', 'imgCompare', {}, 'Image Comparison'],
    ['de', 'search', {}, 'Suchen'],
    ['de', 'tauriLaunchConf.skipButton', {}, 'Skip'],
    ['en', 'Postprocess upscaler', {}, 'Postprocess upscaler'],
    ['en', 'toggleTagSelection', { tag: 'cat' }, 'Toggle Selection of Tag "cat"'],
    ['zhHans', 'addedTagToImage', { tag: 'cat' }, '已为此图像添加标签“cat”'],
    ['zh', 'search', {}, '搜索'],
    ['zhHant', 'search', {}, '搜尋'],
    ['en', 'tauriLaunchConfMessages.configNotFound', {}, 'Cannot find the corresponding configuration. Please check if the selected folder is correct.'],
    ['en', 'fuzzy-search', {}, 'Fuzzy search'],
    ['en', 'i2i-grid', {}, 'img2img grid'],
    ['en', 'drive', {}, ' drive'],
    ['en', 'secretKeyRequiredWarnMsg', {}, en.secretKeyRequiredWarnMsg],
  ])('%s: %s', (lang, key, args, expected) => {
    setLanguage(lang)
    expect(t(key, args)).toBe(expected)
  })

  it('renders every English text as written (nothing parsed away)', () => {
    for (const key of keysOf(en)) {
      const raw = key.split('.').reduce<unknown>((o, k) => (o as Record<string, unknown>)[k], en) as string
      const args = Object.fromEntries(['tag', 'count', 'size', 'groups', 'pictures', 'time'].map((a) => [a, `{${a}}`]))
      expect(t(key, args), key).toBe(raw)
    }
  })

  it('switches at once when the language is set', () => {
    setLanguage('de')
    expect(i18n.global.locale.value).toBe('de')
    expect(t('cancel')).toBe('Abbrechen')
    setLanguage('en')
    expect(t('cancel')).toBe('Cancel')
  })
})
