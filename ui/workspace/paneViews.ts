// Which view shows each pane kind. Every view is loaded the first time a pane of its kind is
// shown, as a chunk of its own, so the main script stays small.
import { defineAsyncComponent } from 'vue'
import type { Component } from 'vue'
import type { PaneKind } from './types'

export const paneViews: Record<PaneKind, Component> = {
  empty: defineAsyncComponent(() => import('@/pages/emptyStartup.vue')),
  local: defineAsyncComponent(() => import('@/browse/stackView.vue')),
  'tag-search': defineAsyncComponent(() => import('@/search/TagSearch.vue')),
  'fuzzy-search': defineAsyncComponent(() => import('@/search/SubstrSearch.vue')),
  'tag-search-matched-image-grid': defineAsyncComponent(() => import('@/search/MatchedImageGrid.vue')),
  'img-sli': defineAsyncComponent(() => import('@/search/ImgSliPagePane.vue')),
  'global-setting': defineAsyncComponent(() => import('@/pages/globalSetting.vue')),
  'batch-download': defineAsyncComponent(() => import('@/browse/batchDownload.vue')),
}
