import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { decodePng } from '../webkit/driver'
import { emit, saveArtifact, startHarness, type Harness } from './harness'

let harness: Harness
beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

const preparing = { ru: 'Подготовка…', uk: 'Підготовка…', en: 'Preparing…' }

async function openBar(locale: keyof typeof preparing): Promise<Page> {
  const page = await harness.open('?video-bar=1', {
    viewport: { width: 236, height: 44 },
    host: {
      windowLabel: 'video-bar',
      answers: {
        get_capture_settings_command: { resolve: { locale } },
        video_status_command: { resolve: { recording: false, startedAtMs: 0 } },
      },
    },
  })
  await page.locator('.video-bar__time', { hasText: preparing[locale] }).waitFor()
  return page
}

// Every part of the bar lies inside the window, holds its content without clipping, and every
// text stays on one line.
function barLayout(page: Page) {
  return page.evaluate(() => {
    const bar = document.querySelector('.video-bar')!
    const parts = [bar, ...bar.children].map((element) => {
      const box = element.getBoundingClientRect()
      const lines = [...element.childNodes]
        .filter((node) => node.nodeType === Node.TEXT_NODE && node.textContent!.trim() !== '')
        .map((node) => {
          const range = document.createRange()
          range.selectNodeContents(node)
          return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size
        })
      return {
        name: element.className,
        inside:
          box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
        clipped:
          element.scrollWidth > element.clientWidth || element.scrollHeight > element.clientHeight,
        lines,
      }
    })
    return { parts, pageScrolls: document.documentElement.scrollWidth > innerWidth }
  })
}

function expectFits(layout: Awaited<ReturnType<typeof barLayout>>) {
  expect(layout.pageScrolls).toBe(false)
  for (const part of layout.parts) {
    expect({ name: part.name, inside: part.inside, clipped: part.clipped }).toEqual({
      name: part.name,
      inside: true,
      clipped: false,
    })
    for (const lines of part.lines) expect(lines, part.name).toBe(1)
  }
}

describe('recording bar in Chromium', () => {
  it.each(['ru', 'uk', 'en'] as const)(
    'in %s the bar fits 236 × 44 while preparing and at 10:01:01',
    async (locale) => {
      const page = await openBar(locale)
      expectFits(await barLayout(page))
      await saveArtifact(`video-bar-${locale}-preparing.png`, await page.screenshot())

      const now = Date.UTC(2026, 11, 16, 12, 0, 0)
      await page.clock.setFixedTime(now)
      await emit(page, 'kestrova://video-started', now - 36_061_000)
      await page.locator('.video-bar__time', { hasText: '10:01:01' }).waitFor()
      expect(await page.locator('.video-bar__dot--waiting').count()).toBe(0)
      expectFits(await barLayout(page))
      await saveArtifact(`video-bar-${locale}-running.png`, await page.screenshot())
      await page.close()
    },
  )

  it('the bar keeps the look it is given', async () => {
    const page = await openBar('en')
    const styles = await page.evaluate(() => {
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!)
      const [bar, dot, time, stop] = [
        '.video-bar',
        '.video-bar__dot--waiting',
        '.video-bar__time',
        '.video-bar__stop',
      ].map(style)
      return {
        bar: [
          bar.backgroundColor,
          bar.paddingLeft,
          bar.paddingRight,
          bar.columnGap,
          bar.userSelect,
        ],
        dot: [dot.backgroundColor, dot.width, dot.animationName, dot.animationDuration],
        time: time.fontVariantNumeric,
        stop: [stop.backgroundColor, stop.color, stop.height, stop.fontWeight],
      }
    })
    expect(styles).toEqual({
      bar: ['rgb(22, 24, 28)', '14px', '8px', '10px', 'none'],
      dot: ['rgb(138, 143, 152)', '10px', 'video-bar-pulse', '1.2s'],
      time: 'tabular-nums',
      stop: ['rgb(255, 59, 48)', 'rgb(255, 255, 255)', '28px', '600'],
    })
    await page.close()
  })
})

describe('recording frame in Chromium', () => {
  it('at 406 × 306 paints a 3-pixel #ff3b30 ring and leaves everything inside it transparent', async () => {
    const page = await harness.open('?video-frame=1', {
      viewport: { width: 406, height: 306 },
      host: { windowLabel: 'video-frame' },
    })
    await page.locator('.video-frame').waitFor()
    expect(
      await page
        .locator('.video-frame')
        .evaluate((element) => getComputedStyle(element).pointerEvents),
    ).toBe('none')
    const shot = await page.screenshot({ omitBackground: true })
    await saveArtifact('video-frame.png', shot)
    const image = decodePng(shot)
    expect([image.width, image.height]).toEqual([406, 306])
    const wrong: string[] = []
    for (let y = 0; y < image.height; y++) {
      for (let x = 0; x < image.width; x++) {
        const at = (y * image.width + x) * 4
        const rgba = [...image.pixels.subarray(at, at + 4)]
        const ring = x < 3 || y < 3 || x >= image.width - 3 || y >= image.height - 3
        const fits = ring ? rgba.join() === '255,59,48,255' : rgba[3] === 0
        if (!fits && wrong.length < 5) wrong.push(`${x},${y}: ${rgba.join()}`)
      }
    }
    expect(wrong).toEqual([])
    await page.close()
  })
})
