import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { calls, saveArtifact, solidPng, startHarness, type Harness } from './harness'
import { noTransitions } from './pageChecks'

let harness: Harness
beforeAll(async () => {
  harness = await startHarness()
  const colours: Array<[number, number, number]> = [
    [91, 108, 255],
    [103, 197, 138],
    [240, 168, 90],
    [255, 92, 104],
  ]
  for (let i = 0; i < 12; i++) {
    harness.assets.set(`/data/thumbnails/c${i}.png`, {
      body: solidPng(160, 100, colours[i % colours.length]),
    })
  }
})
afterAll(async () => harness?.close())

const settings = {
  afterCaptureAction: 'open-editor',
  selectionConfirmationMode: 'immediate',
  notificationsEnabled: true,
  saveDirectory: null,
  pngCompression: 'balanced',
  keepLocal: true,
  launchAtLogin: false,
  hotkeys: {
    captureArea: 'PrintScreen',
    captureScreen: null,
    captureWindow: null,
    recordVideo: null,
  },
}

function records(count: number) {
  const now = Date.now()
  return Array.from({ length: count }, (_, i) => ({
    id: `c${i}`,
    kind: i === 1 ? 'video' : 'image',
    durationSeconds: i === 1 ? 83 : undefined,
    filePath: `/data/captures/c${i}.png`,
    thumbnailPath: `/data/thumbnails/c${i}.png`,
    width: 1920,
    height: 1080,
    createdAt: new Date(now - i * 3_600_000).toISOString(),
    source: 'region',
    title: null,
    favorite: i === 2,
    cloud:
      i === 3
        ? { id: 'u3', shareUrl: 'https://share/s/u3', expiresAt: null, thumbUrl: null }
        : null,
  }))
}

async function openHistory(width = 1360, locale = 'en', count = 12): Promise<Page> {
  const page = await harness.open('', {
    viewport: { width, height: 860 },
    host: {
      answers: {
        get_capture_settings_command: { resolve: { ...settings, locale } },
        resolved_save_directory_command: { resolve: '/home/user/Pictures/Kestrova' },
        get_hotkey_statuses: { resolve: [] },
        list_captures_command: { resolve: { items: records(count), total: count } },
        capture_present_command: { resolve: true },
      },
    },
  })
  await page.locator('.app-shell').waitFor()
  await page.locator('.ui-tabs__item').nth(1).click()
  await page.locator('.history-card').first().waitFor()
  return page
}

const columns = (page: Page) =>
  page
    .locator('.history-grid')
    .evaluate((grid) => getComputedStyle(grid).gridTemplateColumns.split(' ').length)

describe('History view in Chromium', () => {
  it.each([
    [1191, 5],
    [1190, 4],
    [1000, 3],
    [760, 2],
  ])('at %d px the grid has %d columns', async (width, expected) => {
    const page = await openHistory(width)
    expect(await columns(page)).toBe(expected)
    const sidebar = await page
      .locator('.history-sidebar')
      .evaluate((element) => element.getBoundingClientRect().width)
    expect(sidebar).toBe(width <= 760 ? 145 : 190)
    await page.close()
  })

  it("a press on another card's menu button closes the open menu and opens the other", async () => {
    const page = await openHistory()
    const card = (id: string) => page.locator(`.history-card[data-id="${id}"]`)
    await card('c0').locator('.history-card__menu-button').click()
    await expect(page.locator('.history-menu').count()).resolves.toBe(1)
    await card('c4').locator('.history-card__menu-button').click()
    await expect(card('c0').locator('.history-menu').count()).resolves.toBe(0)
    await expect(card('c4').locator('.history-menu').count()).resolves.toBe(1)
    // The menu lies above whatever it covers.
    const menuOnTop = await card('c4')
      .locator('.history-menu button')
      .first()
      .evaluate((button) => {
        const box = button.getBoundingClientRect()
        return document.elementFromPoint(box.x + 5, box.y + box.height / 2) === button
      })
    expect(menuOnTop).toBe(true)
    // The same button closes it again.
    await card('c4').locator('.history-card__menu-button').click()
    await expect(page.locator('.history-menu').count()).resolves.toBe(0)
    // A press on another control closes the menu and that control still acts.
    await card('c0').locator('.history-card__menu-button').click()
    await page.locator('.history-select').click()
    await expect(page.locator('.history-menu').count()).resolves.toBe(0)
    await page.locator('.history-selection').waitFor()
    await page.close()
  })

  it('thumbnails fill their 16:10 previews and the confirmation dialog covers the window', async () => {
    const page = await openHistory()
    const preview = page.locator('.history-card[data-id="c0"] .history-card__preview')
    const box = (await preview.boundingBox())!
    expect(box.width / box.height).toBeCloseTo(1.6, 1)
    await page.waitForFunction(() => {
      const img = document.querySelector<HTMLImageElement>('.history-card[data-id="c0"] img')
      return !!img && img.complete && img.naturalWidth === 160
    })
    await page.locator('.history-clear-all').click()
    const dialog = page.getByRole('alertdialog')
    await dialog.waitFor()
    expect((await dialog.boundingBox())!.width).toBe(420)
    // The destructive button stays red under the pointer (read without the colour's transition).
    await page.addStyleTag({ content: noTransitions })
    const remove = page.locator('.history-confirm__delete')
    await remove.hover()
    expect(await remove.evaluate((button) => getComputedStyle(button).backgroundColor)).toBe(
      'rgb(255, 92, 104)',
    )
    expect(await calls(page, 'delete_captures_command')).toEqual([])
    await page.close()
  })

  it.each(['en', 'ru', 'uk'])('screenshot in %s', async (locale) => {
    const page = await openHistory(1360, locale)
    await page.waitForFunction(() =>
      [...document.querySelectorAll<HTMLImageElement>('.history-card img')]
        .slice(0, 8)
        .every((img) => img.complete),
    )
    await page.locator('.history-card[data-id="c3"] .history-card__menu-button').click()
    await saveArtifact(`history-${locale}.png`, await page.screenshot())
    await page.close()
  })
})
