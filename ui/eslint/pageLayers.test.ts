// @vitest-environment node
import { readdirSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { Linter } from 'eslint'
import { describe, expect, it } from 'vitest'
import { keepLayers, pageLayers, pageUnit } from './pageLayers.js'

const root = fileURLToPath(new URL('../src', import.meta.url))
const linter = new Linter({ configType: 'flat' })

/** What the rule says of `code` in the file `file` below src/. */
function problems(file: string, code: string): string[] {
  return linter
    .verify(
      code,
      [
        {
          files: ['**/*.ts'],
          languageOptions: { sourceType: 'module', ecmaVersion: 'latest' },
          plugins: { page: { rules: { 'keep-layers': keepLayers } } },
          rules: { 'page/keep-layers': ['error', { root }] },
        },
      ],
      { filename: path.join(root, file) },
    )
    .map((message) => message.message)
}

describe("the page's layers", () => {
  it.each([
    ['stores/settings.ts', "import { invoke } from '../channel'", []],
    ['editor/kinds/arrow.ts', "import { clamp } from '../model'", []],
    ['settings/AccountSection.ts', "import x from '../account/AccountPanel.vue'", []],
    ['history/HistoryView.ts', "import { formatDuration } from '../duration'", []],
    ['stores/x.test.ts', "import { settle } from '../testing/mountWith'", []],
    ['app/bootstrap.ts', "import { useToastStore } from '../stores/toast'", []],
    ['channel.ts', "import { ref } from 'vue'", []],
    [
      'channel.ts',
      "import { useToastStore } from './stores/toast'",
      ['base may not import from stores: stores is not in a layer below base'],
    ],
    [
      'components/ui/UiToast.ts',
      "import { useToastStore } from '../../stores/toast'",
      ['kit may not import from stores: stores is not in a layer below kit'],
    ],
    [
      'recording/VideoBar.ts',
      "import { formatDuration } from '../history/format'",
      ['recording may not import from history: history is not in a layer below recording'],
    ],
    [
      'stores/editor.ts',
      "export { snapshotDocument } from '../editor/model'",
      ['stores may not import from editor: editor is not in a layer below stores'],
    ],
    [
      'account/AccountPanel.ts',
      "const view = import('../settings/SettingsView.vue')",
      ['account may not import from settings: settings is not in a layer below account'],
    ],
    [
      'stores/toast.ts',
      "import { mountWith } from '../testing/mountWith'",
      ['only tests import the test helpers of testing/'],
    ],
    [
      'history/HistoryView.ts',
      "import x from '../newfolder/thing'",
      ['newfolder/ has no place in the page layers (eslint/pageLayers.js)'],
    ],
    [
      'fields.ts',
      "import x from '../e2e/harness'",
      ['the page imports nothing from outside src/: ../e2e/harness'],
    ],
  ])('%s: %s', (file, code, expected) => {
    expect(problems(file, code)).toEqual(expected)
  })

  it('gives every folder of src/ a place', () => {
    const folders = (dir: string): string[] =>
      readdirSync(dir, { withFileTypes: true })
        .filter((entry) => entry.isDirectory())
        .flatMap((entry) => [path.join(dir, entry.name), ...folders(path.join(dir, entry.name))])
    const placed = new Set([...pageLayers.flat(), 'testing'])
    const unplaced = folders(root)
      .map((folder) => [folder, pageUnit(path.join(folder, 'file.ts'), root)])
      .filter(([, unit]) => !placed.has(unit))
    expect(unplaced).toEqual([])
  })
})
