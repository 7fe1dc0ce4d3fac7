import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { patternPng } from '../e2e/harness'
import { editorStore, openEditorOn, type WebKitPage } from './driver'

let page: WebKitPage
beforeAll(async () => {
  // Black and white squares of 3 pixels: the most a blur has to hide.
  const checks = patternPng(600, 400, (x, y) =>
    (Math.floor(x / 3) + Math.floor(y / 3)) % 2 === 0 ? [0, 0, 0] : [255, 255, 255],
  )
  page = await openEditorOn('/data/captures/checks.png', checks, { keepLocal: true })
})
afterAll(async () => page?.close())

// The variance of the red channel of RGBA bytes, as page script.
const varianceScript = `const variance = (bytes) => {
  let sum = 0, squares = 0, n = 0
  for (let i = 0; i < bytes.length; i += 4) { sum += bytes[i]; squares += bytes[i] * bytes[i]; n++ }
  const mean = sum / n
  return squares / n - mean * mean
}`

describe('the export in WebKitGTK', () => {
  it('the blur preview and the exported blur hide a high-contrast pattern, edges included', async () => {
    await page.run(
      `const e = ${editorStore}; e.commit((d) => d.annotations.push({ id: 'b1', type: 'blur', x: 100, y: 80, width: 200, height: 120, strength: 8, color: '#FF3B30', stroke: 4, zIndex: 0 })); e.tool = 'select'`,
    )
    await page.waitFor("document.querySelector('.editor-blur-layer__canvas') !== null")
    await new Promise((r) => setTimeout(r, 300))
    const preview = await page.run<{ before: number; after: number; edge: number; size: number[] }>(
      `${varianceScript}
       const canvas = document.querySelector('.editor-blur-layer__canvas')
       const shown = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data
       const edge = canvas.getContext('2d').getImageData(0, 0, canvas.width, 2).data
       const image = document.querySelector('.editor-viewport-scene img')
       const scratch = document.createElement('canvas'); scratch.width = 600; scratch.height = 400
       const context = scratch.getContext('2d'); context.drawImage(image, 0, 0)
       return { before: variance(context.getImageData(100, 80, 200, 120).data), after: variance(shown), edge: variance(edge), size: [canvas.width, canvas.height] }`,
    )
    expect(preview.size).toEqual([200, 120])
    expect(preview.before).toBeGreaterThan(10000)
    expect(preview.after).toBeLessThan(preview.before / 10)
    expect(preview.edge).toBeLessThan(preview.before / 10)

    await page.run("document.querySelector('.editor-footer__copy').click()")
    await page.waitFor("window.__fakeHost.calls.some((c) => c.cmd === 'copy_editor_png_command')")
    const exported = await page.run<{ inside: number; edge: number; length: number }>(
      `${varianceScript}
       const body = new Uint8Array(window.__fakeHost.calls.find((c) => c.cmd === 'copy_editor_png_command').body)
       const rows = (top, bottom, left, right) => {
         const out = []
         for (let y = top; y < bottom; y++) for (let x = left; x < right; x++) for (let c = 0; c < 4; c++) out.push(body[(y * 600 + x) * 4 + c])
         return out
       }
       return { inside: variance(rows(80, 200, 100, 300)), edge: variance(rows(80, 82, 100, 300).concat(rows(80, 200, 298, 300))), length: body.length }`,
    )
    expect(exported.length).toBe(600 * 400 * 4)
    expect(exported.inside).toBeLessThan(preview.before / 10)
    expect(exported.edge).toBeLessThan(preview.before / 10)
  })

  it('a text box opened at the right edge is still at least a pixel wide', async () => {
    await page.run(
      `document.querySelector('.editor-toolbar__tools button[aria-label="Text"]').click()`,
    )
    const box = await page.run<{ left: number; top: number; right: number }>(
      "const r = document.querySelector('.editor-interaction').getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right }",
    )
    await page.pointer([
      {
        type: 'pointerMove',
        x: Math.floor(box.right) - 2,
        y: Math.round(box.top) + 100,
        origin: 'viewport',
        duration: 30,
      },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ])
    await page.waitFor("document.querySelector('.editor-text-layer__textarea') !== null")
    const width = await page.run<number>(
      "return document.querySelector('.editor-text-layer__textarea').getBoundingClientRect().width",
    )
    expect(width).toBeGreaterThanOrEqual(1)
    expect(width).toBeLessThan(20)
    expect(
      await page.run<boolean>(
        "return document.activeElement === document.querySelector('.editor-text-layer__textarea')",
      ),
    ).toBe(true)
  })
})
