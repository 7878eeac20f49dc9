/// <reference types="vitest/config" />
// One source tree, two builds: "desktop" (compiled into the host, served at the root of its
// asset scheme) and "browser" (compiled into tlv_api_server, served under /tolvane/).
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { stagedOutput } from './build/stagedOutput.ts'

const uiRoot = fileURLToPath(new URL('.', import.meta.url))

export default defineConfig(({ mode }) => {
  const desktop = mode !== 'browser'
  const name = desktop ? 'desktop' : 'browser'
  const stagingDir = `dist/.staging-${name}`
  return {
    root: uiRoot,
    base: desktop ? '/' : '/tolvane/',
    plugins: [vue(), stagedOutput(`${uiRoot}dist/${name}`, stagingDir)],
    define: {
      __TLV_DESKTOP_BUILD__: JSON.stringify(desktop),
      // vue-i18n: composition API only, no devtools hooks; lets the bundler drop the rest.
      __VUE_I18N_FULL_INSTALL__: 'false',
      __VUE_I18N_LEGACY_API__: 'false',
      __INTLIFY_PROD_DEVTOOLS__: 'false',
    },
    resolve: { alias: { '@': uiRoot } },
    build: {
      outDir: stagingDir,
      emptyOutDir: true,
      target: 'es2020',
      reportCompressedSize: false,
      // The size that matters is the Brotli total printed after each build; naive-ui alone is larger.
      chunkSizeWarningLimit: 1024,
    },
    test: {
      root: uiRoot,
      environment: 'happy-dom',
      include: ['**/*.test.ts'],
      exclude: ['dist/**', 'node_modules/**'],
    },
  }
})
