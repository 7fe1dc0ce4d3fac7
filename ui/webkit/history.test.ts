import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { solidPng } from '../e2e/harness'
import { decodePng, startWebKit, type WebKitPage } from './driver'

const run = promisify(execFile)

let page: WebKitPage
beforeAll(async () => {
  page = await startWebKit({ width: 1000, height: 700 })
  for (let i = 0; i < 60; i++)
    page.assets.set(`/data/thumbnails/c${i}.png`, solidPng(160, 100, [40 + i * 3, 90, 160]))
})
afterAll(async () => page?.close())

function records(count: number) {
  return Array.from({ length: count }, (_, i) => ({
    id: `c${i}`,
    kind: 'image',
    filePath: `/data/captures/c${i}.png`,
    thumbnailPath: `/data/thumbnails/c${i}.png`,
    width: 1280,
    height: 720,
    createdAt: new Date(Date.now() - i * 60_000).toISOString(),
    source: 'screen',
    title: null,
    favorite: false,
    cloud:
      i === 0
        ? { id: 'u0', shareUrl: 'https://share.example/s/u0', expiresAt: null, thumbUrl: null }
        : null,
  }))
}

async function openHistory(): Promise<void> {
  page.hostOptions = {
    answers: {
      get_capture_settings_command: { resolve: { locale: 'en' } },
      get_hotkey_statuses: { resolve: [] },
      list_captures_command: { resolve: { items: records(60), total: 60 } },
    },
  }
  await page.open('')
  await page.waitFor("document.querySelector('.ui-tabs__item')")
  await page.run("document.querySelectorAll('.ui-tabs__item')[1].click()")
  await page.waitFor("document.querySelectorAll('.history-card').length === 60")
}

async function click(selector: string): Promise<void> {
  const at = await page.run<{ x: number; y: number }>(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }`,
    selector,
  )
  await page.pointer([
    { type: 'pointerMove', x: at.x, y: at.y, origin: 'viewport' },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerUp', button: 0 },
  ])
}

const loadedThumbnails = () =>
  page.run<number>(
    "return [...document.querySelectorAll('.history-card img')].filter((img) => img.complete && img.naturalWidth > 0).length",
  )

describe('History in WebKitGTK', () => {
  it('only the thumbnails near the view load until the grid is scrolled', async () => {
    await openHistory()
    await page.waitFor("document.querySelector('.history-card img')?.naturalWidth > 0")
    const first = await loadedThumbnails()
    expect(first).toBeGreaterThan(0)
    expect(first).toBeLessThan(60)
    await page.run(
      "const content = document.querySelector('.history-content'); content.scrollTop = content.scrollHeight",
    )
    await page.waitFor(
      'document.querySelector(\'.history-card[data-id="c59"] img\')?.naturalWidth > 0',
    )
    expect(await loadedThumbnails()).toBeGreaterThan(first)
  })

  it('each card shows its own thumbnail, drawn sharp again at every column count', async () => {
    await openHistory()
    const cards = () =>
      page.run<Array<{ id: string; name: string; box: number[]; drawing: number[] }>>(
        `const box = (element) => { const r = element.getBoundingClientRect(); return [r.left, r.top, r.width, r.height] }
         return [...document.querySelectorAll('.history-card')].slice(0, 6).map((card) => {
           const drawing = card.querySelector('.history-card__drawing')
           return { id: card.dataset.id, name: drawing.getAttribute('aria-label'),
             box: box(card.querySelector('.history-card__preview')), drawing: box(drawing) }
         })`,
      )
    for (const width of [1000, 760]) {
      await page.resizeViewport(width, 700)
      // Drawn at the card's present size, in device pixels, for the first six cards.
      await page.waitFor(
        `[...document.querySelectorAll('.history-card__drawing')].slice(0, 6).every((c) =>
           c.hasAttribute('data-drawn') && c.width === Math.round(c.clientWidth * devicePixelRatio) &&
           c.height === Math.round(c.clientHeight * devicePixelRatio))`,
      )
      const shown = await cards()
      expect(shown).toHaveLength(6)
      for (const { id, name, box, drawing } of shown) {
        expect(name).toBe(id)
        drawing.forEach((value, i) => expect(value).toBeCloseTo(box[i], 0))
      }
    }
    // What the user sees in each preview on screen, after the column count changed, is the
    // thumbnail's own colour, inside and near its edges alike.
    const shot = decodePng(await page.settledScreenshot())
    for (const { id, box } of await cards()) {
      const [left, top, w, h] = box
      if (top + h > shot.height) continue // below the window: not on screen
      const shade = 40 + Number(id.slice(1)) * 3
      for (const [x, y] of [
        [left + w / 2, top + h / 2],
        [left + 4, top + h / 2],
        [left + w - 5, top + 12],
      ]) {
        const at = (Math.round(y) * shot.width + Math.round(x)) * 4
        const seen = [...shot.pixels.subarray(at, at + 3)]
        expect(
          seen.map((c, i) => Math.abs(c - [shade, 90, 160][i]) <= 2),
          `${id} at ${x},${y}`,
        ).toEqual([true, true, true])
      }
      // The preview's top corners are rounded: the very corner is not the thumbnail's.
      for (const x of [left + 1, left + w - 2]) {
        const at = (Math.round(top + 1) * shot.width + Math.round(x)) * 4
        const seen = [...shot.pixels.subarray(at, at + 3)]
        expect(
          seen.every((c, i) => Math.abs(c - [shade, 90, 160][i]) <= 2),
          `${id}'s corner at ${x}`,
        ).toBe(false)
      }
    }
  })

  it('"Copy link" puts the link on the X clipboard', async () => {
    await openHistory()
    await click('.history-card[data-id="c0"] .history-card__menu-button')
    await page.waitFor('document.querySelector(\'.history-menu [data-action="copyLink"]\')')
    await click('.history-menu [data-action="copyLink"]')
    await page.waitFor("document.querySelector('.ui-toast')")
    expect(
      await page.run<string>("return document.querySelector('.ui-toast').textContent"),
    ).toContain('Link copied')
    const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard'], { timeout: 5000 })
    expect(stdout).toBe('https://share.example/s/u0')
  })
})
