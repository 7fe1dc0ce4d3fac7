// The page's folders stand in layers, lowest first: a file may import from its own part of the
// page and from the parts of the layers below it, never from one beside it or above, so no two
// folders can import each other in a circle. docs/ARCHITECTURE.md draws the same table; change
// both together.
import path from 'node:path'

export const pageLayers = [
  ['base', 'assets', 'styles'], // the files at the top of src/: the channel and shared helpers
  ['i18n', 'kit'], // the translations; the control kit (components/ui), which imports no part
  ['stores'], // the stores the views share
  ['hotkeys', 'account', 'history', 'editor', 'recording', 'overlay'], // one feature each
  ['settings', 'wiring', 'frame'], // features built on others; the window frame (components/)
  ['app'], // start-up: the page's modes, their views and the main window's wiring
]

/** The part of the page a file below `root` belongs to. */
export function pageUnit(file, root) {
  const parts = path.relative(root, file).split(path.sep)
  if (parts.length === 1) return 'base'
  if (parts[0] === 'components') return parts[1] === 'ui' ? 'kit' : 'frame'
  return parts[0]
}

const layerOf = new Map(pageLayers.flatMap((units, layer) => units.map((unit) => [unit, layer])))

const isTestFile = (file) => /\.test\.ts$/.test(file)

export const keepLayers = {
  meta: {
    type: 'problem',
    docs: { description: "keeps the page's folders in their layers" },
    schema: [{ type: 'object', properties: { root: { type: 'string' } }, required: ['root'] }],
    messages: {
      unknown: '{{unit}}/ has no place in the page layers (eslint/pageLayers.js)',
      upward: '{{from}} may not import from {{to}}: {{to}} is not in a layer below {{from}}',
      testing: 'only tests import the test helpers of testing/',
      outside: 'the page imports nothing from outside src/: {{source}}',
    },
  },
  create(context) {
    const root = context.options[0].root
    const file = context.filename
    if (!file.startsWith(root + path.sep)) return {}
    const from = pageUnit(file, root)

    function check(node) {
      const source = node.source?.value
      if (typeof source !== 'string' || !source.startsWith('.')) return
      const target = path.resolve(path.dirname(file), source)
      if (!target.startsWith(root + path.sep)) {
        context.report({ node, messageId: 'outside', data: { source } })
        return
      }
      const to = pageUnit(target, root)
      if (to === from) return
      if (to === 'testing') {
        if (!isTestFile(file) && from !== 'testing') context.report({ node, messageId: 'testing' })
        return
      }
      // The test helpers sit above everything a test may drive.
      if (from === 'testing') return
      for (const unit of [from, to]) {
        if (!layerOf.has(unit)) {
          context.report({ node, messageId: 'unknown', data: { unit } })
          return
        }
      }
      if (layerOf.get(to) >= layerOf.get(from))
        context.report({ node, messageId: 'upward', data: { from, to } })
    }

    return {
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    }
  },
}
