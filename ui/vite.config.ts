/// <reference types="vitest/config" />
// One source tree, two builds: "desktop" (compiled into the host, served at the root of its
// asset scheme) and "browser" (compiled into tlv_api_server, served under /tolvane/).
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const uiRoot = fileURLToPath(new URL('.', import.meta.url))

export default defineConfig(({ mode }) => {
  const desktop = mode !== 'browser'
  return {
    root: uiRoot,
    base: desktop ? '/' : '/tolvane/',
    plugins: [vue()],
    define: { __TLV_DESKTOP_BUILD__: JSON.stringify(desktop) },
    resolve: { alias: { '@': uiRoot } },
    build: {
      outDir: `dist/${desktop ? 'desktop' : 'browser'}`,
      emptyOutDir: true,
      target: 'es2020',
      reportCompressedSize: false,
    },
    test: {
      root: uiRoot,
      environment: 'happy-dom',
      include: ['**/*.test.ts'],
      exclude: ['dist/**', 'node_modules/**'],
    },
  }
})
