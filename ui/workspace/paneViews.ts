// Which view shows each pane kind. Every view is loaded the first time a pane of its kind is
// shown, as a chunk of its own, so the main script stays small; a chunk that fails to load
// leaves an error with Retry in its pane.
import type { Component } from 'vue'
import { loadWithRetry } from '@/core/loadWithRetry'
import type { PaneKind } from './types'

export const paneViews: Record<PaneKind, Component> = {
  empty: loadWithRetry(() => import('@/pages/emptyStartup.vue')),
  local: loadWithRetry(() => import('@/browse/stackView.vue')),
  'tag-search': loadWithRetry(() => import('@/search/TagSearch.vue')),
  'fuzzy-search': loadWithRetry(() => import('@/search/SubstrSearch.vue')),
  'tag-search-matched-image-grid': loadWithRetry(() => import('@/search/MatchedImageGrid.vue')),
  'img-sli': loadWithRetry(() => import('@/search/ImgSliPagePane.vue')),
  'global-setting': loadWithRetry(() => import('@/pages/globalSetting.vue')),
  'batch-download': loadWithRetry(() => import('@/browse/batchDownload.vue')),
  duplicates: loadWithRetry(() => import('@/search/DuplicatesView.vue')),
}
