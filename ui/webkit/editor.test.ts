import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { saveArtifact, solidPng } from '../e2e/harness'
import { decodePng, editorStore, Key, openEditorOn, pixelColor, type WebKitPage } from './driver'

let page: WebKitPage
beforeAll(async () => {
  page = await openEditorOn('/data/captures/w.png', solidPng(600, 400, [30, 90, 160]))
})
afterAll(async () => page?.close())

interface Summary {
  annotations: Array<{ type: string; x: number; y: number; width: number; height: number }>
  past: number
  tool: string
}

function summary(): Promise<Summary> {
  return page.run<Summary>(
    `const e = ${editorStore}; return JSON.parse(JSON.stringify({ annotations: e.document.annotations, past: e.past.length, tool: e.tool }))`,
  )
}

/** Where an image point lies in the viewport, by the surface's place and scale on screen. */
async function onScreen(x: number, y: number): Promise<{ x: number; y: number }> {
  const box = await page.run<{ left: number; top: number; scale: number }>(
    "const r = document.querySelector('.editor-interaction').getBoundingClientRect(); return { left: r.left, top: r.top, scale: r.width / 600 }",
  )
  return { x: Math.round(box.left + x * box.scale), y: Math.round(box.top + y * box.scale) }
}

async function pointerTo(x: number, y: number) {
  const point = await onScreen(x, y)
  return { type: 'pointerMove', x: point.x, y: point.y, origin: 'viewport', duration: 30 }
}

async function clickTool(label: string): Promise<void> {
  await page.run(
    `document.querySelector('.editor-toolbar__tools button[aria-label="${label}"]').click()`,
  )
}

describe('the editor in WebKitGTK', () => {
  it("draws every toolbar icon from the page's own glyphs, never as a missing-glyph box", async () => {
    const seen = await page.run<{
      tools: Array<{ label: string; family: string; inked: boolean; box: boolean }>
      boxesAlike: boolean
      faces: string[]
    }>(`return (async () => {
      await document.fonts.ready
      const buttons = [...document.querySelectorAll('.editor-toolbar__tools button')]
      const canvas = document.createElement('canvas')
      canvas.width = canvas.height = 64
      const context = canvas.getContext('2d', { willReadFrequently: true })
      const font = '48px ' + getComputedStyle(buttons[0]).fontFamily
      const shape = async (text) => {
        await document.fonts.load(font, text)
        context.clearRect(0, 0, 64, 64)
        context.font = font
        context.textAlign = 'center'
        context.textBaseline = 'middle'
        context.fillText(text, 32, 32)
        const alpha = context.getImageData(0, 0, 64, 64).data
        let bits = ''
        for (let i = 3; i < alpha.length; i += 4) bits += alpha[i] > 127 ? '1' : '0'
        return bits
      }
      // Two unassigned code points: no font has them, so both are the missing-glyph box.
      const box = await shape('\u0378')
      const tools = []
      for (const button of buttons) {
        const drawn = await shape(button.textContent.trim())
        tools.push({
          label: button.getAttribute('aria-label'),
          family: getComputedStyle(button).fontFamily,
          inked: drawn.includes('1'),
          box: drawn === box,
        })
      }
      const faces = [...document.fonts]
        .filter((face) => face.family.replace(/["']/g, '') === 'Kestrova Toolbar')
        .map((face) => face.status)
      return { tools, boxesAlike: box === (await shape('\u0379')), faces }
    })()`)
    expect(seen.boxesAlike).toBe(true)
    expect(seen.tools).toHaveLength(12)
    for (const tool of seen.tools) {
      expect([tool.label, tool.inked, tool.box]).toEqual([tool.label, true, false])
      expect(tool.family, tool.label).toMatch(/^"?Kestrova Toolbar"?,/)
    }
    expect(seen.faces).toEqual(['loaded', 'loaded', 'loaded'])
  })

  it('draws a rectangle with the pointer; Escape during a drag puts it back', async () => {
    await clickTool('Rectangle')
    await page.pointer([
      await pointerTo(100, 100),
      { type: 'pointerDown', button: 0 },
      await pointerTo(160, 130),
      await pointerTo(200, 150),
      { type: 'pointerUp', button: 0 },
    ])
    const drawn = await summary()
    expect(drawn.annotations).toHaveLength(1)
    const [rectangle] = drawn.annotations
    expect(rectangle.type).toBe('rectangle')
    expect(Math.abs(rectangle.width - 100)).toBeLessThan(3)
    expect(Math.abs(rectangle.height - 50)).toBeLessThan(3)

    await clickTool('Select')
    await page.pointer([
      await pointerTo(rectangle.x, rectangle.y + 20),
      { type: 'pointerDown', button: 0 },
      await pointerTo(rectangle.x + 80, rectangle.y + 120),
    ])
    const moved = await summary()
    expect(moved.annotations[0].x).toBeGreaterThan(rectangle.x + 50)
    await page.keys(Key.Escape)
    await page.pointer([
      await pointerTo(rectangle.x + 90, rectangle.y + 130),
      { type: 'pointerUp', button: 0 },
    ])
    const after = await summary()
    expect(after.annotations[0]).toMatchObject({ x: rectangle.x, y: rectangle.y })
    expect(after.past).toBe(1)
  })

  it("C chooses crop and Ctrl+Z undoes, by the keys' physical codes", async () => {
    await page.run('document.activeElement?.blur()')
    await page.run(
      "window.__codes = []; window.addEventListener('keydown', (e) => window.__codes.push(e.code), true)",
    )
    // The rectangle drawn above, one undo step, is what Ctrl+Z must take away.
    const before = await summary()
    expect([before.annotations.map((a) => a.type), before.past]).toEqual([['rectangle'], 1])
    await page.keys('c')
    expect((await summary()).tool).toBe('crop')
    await page.chord(Key.Control, 'z')
    const after = await summary()
    expect(after.annotations).toEqual([])
    expect(await page.run<string[]>('return window.__codes')).toEqual([
      'KeyC',
      'ControlLeft',
      'KeyZ',
    ])
  })

  it("paints the arrow head in the line's colour and keeps a screenshot", async () => {
    await clickTool('Arrow')
    await page.run(
      `document.querySelector('[aria-label="Green"]').click(); document.querySelector('[aria-label="Bold"]').click()`,
    )
    await page.pointer([
      await pointerTo(150, 250),
      { type: 'pointerDown', button: 0 },
      await pointerTo(300, 250),
      await pointerTo(450, 250),
      { type: 'pointerUp', button: 0 },
    ])
    const arrow = (await summary()).annotations.at(-1)!
    expect(arrow.type).toBe('arrow')
    // Deselect so no selection mark lies over the head, then look at the screen.
    await clickTool('Select')
    await page.run(`${editorStore}.selectedId = null`)
    await new Promise((r) => setTimeout(r, 200))
    const shot = await page.screenshot()
    await saveArtifact('webkit-editor.png', shot)
    const image = decodePng(shot)
    const end = await page.run<{ x: number; y: number; scale: number }>(
      `const r = document.querySelector('.editor-interaction').getBoundingClientRect(); const s = r.width / 600;
       return { x: r.left + ${(arrow as unknown as { x2: number }).x2} * s, y: r.top + ${(arrow as unknown as { y2: number }).y2} * s, scale: s }`,
    )
    const stroke = 6 * end.scale
    // Three strokes back from the end and a stroke and a half off the line: only the head covers it.
    const head = [
      pixelColor(image, end.x - 3 * stroke, end.y - 1.5 * stroke),
      pixelColor(image, end.x - 3 * stroke, end.y + 1.5 * stroke),
    ]
    expect(head).toEqual(['#34C759', '#34C759'])
    expect(pixelColor(image, end.x - 40 * end.scale, end.y)).toBe('#34C759') // the line itself
    expect(pixelColor(image, end.x - 3 * stroke, end.y - 4 * stroke)).toBe('#1E5AA0') // the picture beside it
  })

  it('a drag that loses the pointer capture draws nothing, and Undo works at once', async () => {
    await clickTool('Ellipse')
    await page.run(
      "window.addEventListener('pointerdown', (e) => (window.__pointerId = e.pointerId), { capture: true, once: true })",
    )
    const before = await summary()
    expect(before.annotations.map((a) => a.type)).toEqual(['arrow'])
    await page.pointer([
      await pointerTo(100, 300),
      { type: 'pointerDown', button: 0 },
      await pointerTo(200, 350),
    ])
    await page.run(
      "document.querySelector('.editor-interaction').releasePointerCapture(window.__pointerId)",
    )
    await page.pointer([await pointerTo(250, 380), { type: 'pointerUp', button: 0 }])
    const after = await summary()
    expect([after.annotations, after.past]).toEqual([before.annotations, before.past])
    await page.run('document.activeElement?.blur()')
    await page.chord(Key.Control, 'z')
    expect((await summary()).annotations).toEqual([])
  })
})
