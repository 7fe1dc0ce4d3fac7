import { mkdir, readFile, writeFile } from 'node:fs/promises'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import type { Annotation } from '../src/editor/model'
import { decodePng, type DecodedPng } from '../webkit/driver'
import {
  emit,
  patternPng,
  rawBody,
  saveArtifact,
  solidPng,
  startHarness,
  waitForCalls,
  type Harness,
  type MountedApp,
  type PageEditorStore,
} from './harness'

let harness: Harness
beforeAll(async () => {
  harness = await startHarness()
  harness.assets.set('/data/captures/plain.png', { body: solidPng(800, 600, [52, 96, 140]) })
  // Fine, high-contrast detail: what a blur must hide.
  harness.assets.set('/data/captures/busy.png', {
    body: patternPng(800, 600, (x, y) => [
      ((x >> 2) + (y >> 2)) % 2 === 0 ? 20 : 235,
      (x * 3 + y) & 255,
      (y * 2) & 255,
    ]),
  })
})
afterAll(async () => harness?.close())

// The request a crop with whole-pixel pixelate boxes sends, kept for the back end's tests: the
// real program must save exactly these pixels. KESTROVA_WRITE_FIXTURES=1 writes it afresh.
const fixtureDir = fileURLToPath(new URL('../../tests/fixtures/editor-export/', import.meta.url))
/** The picture of that request; the back end's tests paint the same one. */
const knownPixel = (x: number, y: number): [number, number, number] => [
  (x * 7 + y) & 255,
  (y * 5) & 255,
  ((x ^ y) * 3) & 255,
]

interface Rgba {
  width: number
  height: number
  pixels: Uint8Array
  headers: Record<string, string>
}

async function openEditor(file: string, size = { width: 800, height: 600 }): Promise<Page> {
  const page = await harness.open('', {
    host: {
      answers: {
        get_capture_settings_command: { resolve: { locale: 'en', keepLocal: true } },
        get_hotkey_statuses: { resolve: [] },
      },
    },
  })
  await page.locator('.editor-view').waitFor()
  await page.waitForFunction(() =>
    window.__fakeHost!.listened.includes('kestrova://capture-completed'),
  )
  await emit(page, 'kestrova://capture-completed', {
    id: 'capture-20260101-120000-000',
    filePath: file,
    width: size.width,
    height: size.height,
    scaleFactor: 1,
    monitorId: 'Primary monitor@0,0',
    createdAt: '2026-01-01T12:00:00+00:00',
    afterAction: 'open-editor',
  })
  await page.waitForFunction((width) => {
    const image = document.querySelector<HTMLImageElement>('.editor-viewport-scene img')
    return (
      image?.complete &&
      image.naturalWidth > 0 &&
      document.querySelector('.editor-interaction')!.getBoundingClientRect().width === width
    )
  }, size.width)
  await page.evaluate(() => {
    const stores = (document.querySelector('#app') as unknown as MountedApp).__vue_app__.config
      .globalProperties.$pinia._s
    window.__editor = () => stores.get('editor') as PageEditorStore
    // The capture's toast lies over the footer's buttons until it times out.
    ;(stores.get('toast') as { items: unknown[] }).items = []
  })
  return page
}

type Fields = Partial<Annotation> & Pick<Annotation, 'type'>

/** Puts the annotations into the document as one step, unselected, under the select tool. */
async function annotate(
  page: Page,
  list: Fields[],
  crop: Annotation['x'][] | null = null,
): Promise<void> {
  await page.evaluate(
    ([items, cropRect]) => {
      const editor = window.__editor!()
      editor.commit((document) => {
        items.forEach((fields, i) =>
          document.annotations.push({
            id: `a${i}`,
            x: 0,
            y: 0,
            width: 0,
            height: 0,
            color: '#FF3B30',
            stroke: 4,
            zIndex: i,
            ...fields,
          }),
        )
      })
      if (cropRect)
        editor.applyCrop({
          x: cropRect[0],
          y: cropRect[1],
          width: cropRect[2],
          height: cropRect[3],
        })
      editor.tool = 'select'
      editor.selectedId = null
    },
    [list, crop] as const,
  )
  await page.waitForTimeout(150) // the previews redraw after the page has updated
}

/** Presses Copy and answers it; the body the page sent, with its size from the headers. */
async function copied(page: Page): Promise<Rgba> {
  await page.locator('.editor-footer__copy').click()
  const [call] = await waitForCalls(page, 'copy_editor_png_command')
  const headers = call.args.headers as Record<string, string>
  expect(headers['x-capture-id']).toBe('capture-20260101-120000-000-edited')
  const body = await rawBody(page, 'copy_editor_png_command')
  const width = Number(headers['x-width'])
  const height = Number(headers['x-height'])
  expect(body.length).toBe(width * height * 4)
  return { width, height, pixels: new Uint8Array(body), headers }
}

async function screen(page: Page): Promise<DecodedPng> {
  return decodePng(await page.locator('.editor-interaction').screenshot())
}

function at(image: Rgba | DecodedPng, x: number, y: number): number[] {
  const i = (y * image.width + x) * 4
  return Array.from(image.pixels.subarray(i, i + 3))
}

const near = (a: number[], b: number[], tolerance = 40) =>
  a.every((v, i) => Math.abs(v - b[i]) <= tolerance)
const red = [255, 59, 48]
const plain = [52, 96, 140]

describe('the export in Chromium', () => {
  it('a crop of (100, 50, 300, 200) sends 300 × 200 pixels; an arrow at (150, 100) starts at (50, 50); shapes end at the crop edge', async () => {
    const page = await openEditor('/data/captures/plain.png')
    await annotate(
      page,
      [
        { type: 'arrow', x: 150, y: 100, x2: 250, y2: 100, width: 100, height: 0 },
        { type: 'rectangle', x: 350, y: 200, width: 200, height: 100 },
      ],
      [100, 50, 300, 200],
    )
    const body = await copied(page)
    expect([body.width, body.height, body.pixels.length]).toEqual([300, 200, 240_000])
    expect(near(at(body, 51, 50), red)).toBe(true)
    expect(near(at(body, 49, 50), red)).toBe(false)
    expect(near(at(body, 50, 45), plain, 4)).toBe(true)
    // The rectangle's top edge runs on to the crop's right edge; its right side lies beyond.
    expect(near(at(body, 299, 150), red)).toBe(true)
    expect(near(at(body, 299, 170), plain, 4)).toBe(true)
    await saveArtifact('editor-export-crop.rgba', Buffer.from(body.pixels))
    await page.close()
  })

  it('a rectangle, a blur across it, then an arrow: the export equals the screen', async () => {
    const page = await openEditor('/data/captures/busy.png')
    await annotate(page, [
      { type: 'rectangle', x: 100, y: 100, width: 240, height: 150, color: '#34C759', stroke: 6 },
      { type: 'blur', x: 160, y: 80, width: 260, height: 120, strength: 8 },
      { type: 'arrow', x: 120, y: 320, x2: 380, y2: 140, width: 260, height: 180, stroke: 6 },
      { type: 'pixelate', x: 500, y: 300, width: 150, height: 120, strength: 14 },
    ])
    const shown = await screen(page)
    const body = await copied(page)
    await saveArtifact(
      'editor-export-screen.png',
      await page.locator('.editor-interaction').screenshot(),
    )
    expect([body.width, body.height]).toEqual([800, 600])
    let off = 0
    let inBlurOff = 0
    for (let y = 0; y < 600; y++) {
      for (let x = 0; x < 800; x++) {
        const differs = !near(at(shown, x, y), at(body, x, y), 48)
        if (differs) off++
        // Inside the blur, clear of the shapes' edges, the pixels are the same routine's.
        if (
          x >= 200 &&
          x < 400 &&
          y >= 110 &&
          y < 190 &&
          !near(at(shown, x, y), at(body, x, y), 3) &&
          Math.abs(y - 100) > 8
        )
          inBlurOff++
      }
    }
    expect(off / (800 * 600)).toBeLessThan(0.003)
    // The arrow crosses the blur: only its pixels may differ there.
    expect(inBlurOff).toBeLessThan(800)
    // The mark listed before the blur still shows inside the box: its top edge at y = 100.
    expect(near(at(body, 250, 100), [52, 199, 89])).toBe(true)
    await page.close()
  })

  it('step numbers are dark on yellow and white on red, on screen and in the export', async () => {
    const page = await openEditor('/data/captures/plain.png')
    await annotate(page, [
      { type: 'step', x: 100, y: 100, width: 44, height: 44, color: '#FFD60A', stroke: 6 },
      { type: 'step', x: 200, y: 100, width: 44, height: 44, color: '#FF3B30', stroke: 6 },
    ])
    const shown = await screen(page)
    const body = await copied(page)
    for (const [image, where] of [
      [shown, 'screen'],
      [body, 'export'],
    ] as const) {
      // The mean colour of the pixels inside a circle that are not its fill: the digit.
      const digit = (left: number, fill: number[]) => {
        const sum = [0, 0, 0]
        let count = 0
        for (let y = 108; y < 136; y++) {
          for (let x = left + 8; x < left + 36; x++) {
            const c = at(image, x, y)
            if (near(c, fill, 60)) continue
            c.forEach((v, i) => (sum[i] += v))
            count++
          }
        }
        return {
          count,
          luma: count ? (0.299 * sum[0] + 0.587 * sum[1] + 0.114 * sum[2]) / count : -1,
        }
      }
      const onYellow = digit(100, [255, 214, 10])
      const onRed = digit(200, red)
      expect([where, onYellow.count > 20, onRed.count > 20]).toEqual([where, true, true])
      expect([where, onYellow.luma < 80, onRed.luma > 200]).toEqual([where, true, true])
    }
    await page.close()
  })

  it('a text wraps at the same words on screen and in the export', async () => {
    const page = await openEditor('/data/captures/plain.png')
    await annotate(page, [
      {
        type: 'text',
        x: 100,
        y: 300,
        width: 170,
        height: 0,
        text: 'Wrapped across several lines of text here',
        color: '#FFFFFF',
        fontSize: 24,
        stroke: 0,
      },
    ])
    const shown = await screen(page)
    const body = await copied(page)
    // Each 30-pixel line band's ink: its first and last inked columns.
    const lines = (image: Rgba | DecodedPng) =>
      Array.from({ length: 8 }, (_, i) => {
        let first = -1
        let last = -1
        for (let x = 95; x < 400; x++) {
          for (let y = 300 + i * 30; y < 330 + i * 30; y++) {
            if (at(image, x, y)[0] > 180) {
              if (first < 0) first = x
              last = x
              break
            }
          }
        }
        return [first, last]
      }).filter(([first]) => first >= 0)
    const onScreen = lines(shown)
    const exported = lines(body)
    expect(onScreen.length).toBeGreaterThan(1)
    expect(exported.length).toBe(onScreen.length)
    exported.forEach(([first, last], i) => {
      expect(Math.abs(first - onScreen[i][0])).toBeLessThanOrEqual(2)
      expect(Math.abs(last - onScreen[i][1])).toBeLessThanOrEqual(2)
    })
    await page.close()
  })
})

describe('the request the back end gets', () => {
  it('a crop with whole-pixel pixelate boxes, one cut by the crop edge, sends the kept request', async () => {
    harness.assets.set('/data/captures/known.png', { body: patternPng(320, 240, knownPixel) })
    const page = await openEditor('/data/captures/known.png', { width: 320, height: 240 })
    await annotate(
      page,
      [
        { type: 'pixelate', x: 60, y: 40, width: 56, height: 42, strength: 14 },
        { type: 'pixelate', x: 200, y: 100, width: 70, height: 30, strength: 10 },
      ],
      [40, 30, 200, 120],
    )
    const body = await copied(page)
    expect([body.width, body.height]).toEqual([200, 120])
    // Outside the boxes the picture itself, one pixel per pixel.
    expect(at(body, 0, 0)).toEqual(knownPixel(40, 30))
    expect(at(body, 199, 119)).toEqual(knownPixel(239, 149))
    if (process.env.KESTROVA_WRITE_FIXTURES) {
      await mkdir(fixtureDir, { recursive: true })
      await writeFile(
        `${fixtureDir}request-headers.json`,
        JSON.stringify(body.headers, null, 2) + '\n',
      )
      await writeFile(`${fixtureDir}request-body.rgba`, body.pixels)
    }
    expect(body.headers).toEqual(
      JSON.parse(await readFile(`${fixtureDir}request-headers.json`, 'utf8')),
    )
    expect(
      Buffer.compare(Buffer.from(body.pixels), await readFile(`${fixtureDir}request-body.rgba`)),
    ).toBe(0)
    await page.close()
  })
})

describe('the crop frame in Chromium', () => {
  async function drag(page: Page, from: [number, number], to: [number, number]) {
    const box = (await page.locator('.editor-interaction').boundingBox())!
    await page.mouse.move(box.x + from[0], box.y + from[1])
    await page.mouse.down()
    await page.mouse.move(box.x + to[0], box.y + to[1], { steps: 5 })
    await page.mouse.up()
  }
  const frame = (page: Page) =>
    page
      .locator('.editor-crop-layer__border')
      .evaluate((r) => ['x', 'y', 'width', 'height'].map((n) => Number(r.getAttribute(n))))

  it('is drawn while it is dragged out, moves by its inside and resizes by a handle, stopping at the edges', async () => {
    const page = await openEditor('/data/captures/plain.png')
    await page.locator('.editor-toolbar__tools button[aria-label="Crop"]').click()
    await drag(page, [100, 50], [400, 250])
    expect(await frame(page)).toEqual([100, 50, 300, 200])
    expect(await page.locator('.editor-crop-layer__mask').count()).toBe(1)
    await saveArtifact('editor-crop-frame.png', await page.screenshot())
    await drag(page, [250, 150], [1000, 900])
    expect(await frame(page)).toEqual([500, 400, 300, 200])
    await drag(page, [500, 500], [900, 500]) // the "w" handle, past the right edge
    expect(await frame(page)).toEqual([784, 400, 16, 200])

    // Left by a tool button, the draft goes, and with it the mask.
    await page.locator('.editor-toolbar__tools button[aria-label="Arrow"]').click()
    expect(await page.locator('.editor-crop-layer__mask').count()).toBe(0)
    await page.close()
  })
})
