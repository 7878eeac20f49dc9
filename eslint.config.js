// ESLint for the UI (ui/) and the end-to-end tests (e2e/): the recommended sets of ESLint,
// typescript-eslint and eslint-plugin-vue. Every rule switched off carries its reason.
import js from '@eslint/js'
import tseslint from 'typescript-eslint'
import vue from 'eslint-plugin-vue'
import vueParser from 'vue-eslint-parser'
import globals from 'globals'

export default tseslint.config(
  { ignores: ['ui/dist/**', 'node_modules/**', 'ui/node_modules/**', 'e2e/artifacts/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...vue.configs['flat/recommended'],
  {
    files: ['ui/**/*.{ts,vue}'],
    languageOptions: {
      parser: vueParser,
      parserOptions: { parser: tseslint.parser, sourceType: 'module', extraFileExtensions: ['.vue'] },
      globals: { ...globals.browser, __TLV_DESKTOP_BUILD__: 'readonly' },
    },
    rules: {
      // Formatting is not ESLint's job here; these layout rules fight the compact templates.
      'vue/max-attributes-per-line': 'off',
      'vue/singleline-html-element-content-newline': 'off',
      'vue/html-self-closing': 'off',
      'vue/html-indent': 'off',
      'vue/html-closing-bracket-newline': 'off',
      // Names such as edgeTrigger and stackView are fixed by the design documents.
      'vue/multi-word-component-names': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['ui/vite.config.ts', 'ui/build/**/*.ts'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    // Test code runs in node; the functions it hands to page.evaluate run in the browser.
    files: ['e2e/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
)
