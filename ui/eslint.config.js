// The page's lint rules: ESLint's, TypeScript's and Vue's recommended sets. Layout is
// Prettier's concern, so the rules that would argue with it are switched off last.
import js from '@eslint/js'
import prettier from 'eslint-config-prettier'
import vue from 'eslint-plugin-vue'
import tseslint from 'typescript-eslint'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { keepLayers } from './eslint/pageLayers.js'

const pageRoot = path.join(path.dirname(fileURLToPath(import.meta.url)), 'src')

export default tseslint.config(
  { ignores: ['dist/', '**/.dist/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    files: ['**/*.ts', '**/*.vue'],
    // The type check already knows every global of the page and of Node; this rule would only
    // repeat it without the types.
    rules: {
      'no-undef': 'off',
      // A parameter a signature needs but the body does not read is named with a leading "_".
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      // The editor's session is one reactive object its view hands to the layers that share
      // it: they set its fields, and no component ever replaces a prop itself.
      'vue/no-mutating-props': ['error', { shallowOnly: true }],
    },
  },
  {
    // The page's folders keep their layers: eslint/pageLayers.js holds the table.
    files: ['src/**/*.ts', 'src/**/*.vue'],
    plugins: { page: { rules: { 'keep-layers': keepLayers } } },
    rules: { 'page/keep-layers': ['error', { root: pageRoot }] },
  },
  prettier,
)
