import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import {
  answer,
  calls,
  emit,
  saveArtifact,
  settleCall,
  solidPng,
  startHarness,
  waitForCalls,
  type Harness,
} from './harness'

let harness: Harness
beforeAll(async () => {
  harness = await startHarness()
  // Each picture comes in two strips; the second of "b" only late.
  for (const strip of ['a.1', 'a.2', 'b.1'])
    harness.assets.set(`/cache/region-sessions/${strip}.png`, {
      body: solidPng(800, 300, [40, 140, 90]),
    })
  harness.assets.set('/cache/region-sessions/b.2.png', {
    body: solidPng(800, 300, [140, 40, 90]),
    delayMs: 2000,
  })
})
afterAll(async () => harness?.close())

const session = (purpose = 'screenshot', picture = 'a') => ({
  purpose,
  monitorId: 'DP-1@0,0',
  previewPath: `/cache/region-sessions/${picture}.png`,
  previewStrips: [1, 2].map((strip) => `/cache/region-sessions/${picture}.${strip}.png`),
  logicalWidth: 800,
  logicalHeight: 600,
  scaleFactor: 1,
})

async function openOverlay(mode: 'immediate' | 'manual', purpose = 'screenshot'): Promise<Page> {
  const page = await harness.open('?overlay=1', {
    viewport: { width: 800, height: 600 },
    host: {
      windowLabel: 'region-selector-primary',
      answers: {
        get_capture_settings_command: {
          resolve: { selectionConfirmationMode: mode, locale: 'en' },
        },
        get_region_overlay_command: { resolve: session(purpose) },
      },
    },
  })
  await page.locator('.region-selector--ready').waitFor()
  await waitForCalls(page, 'show_region_overlay_command')
  return page
}

async function drag(page: Page, from: [number, number], to: [number, number]): Promise<void> {
  await page.mouse.move(...from)
  await page.mouse.down()
  await page.mouse.move(...to, { steps: 4 })
  await page.mouse.up()
}

const confirmations = async (page: Page) =>
  (await calls(page, 'confirm_region_capture_command')).map((c) => c.args)
const rect = (x: number, y: number, width: number, height: number) => ({
  origin: { x, y },
  size: { width, height },
})

describe('area selection in Chromium', () => {
  it('stays transparent until the picture has loaded, then asks to be shown', async () => {
    const page = await harness.open('?overlay=1', {
      viewport: { width: 800, height: 600 },
      host: {
        answers: {
          get_region_overlay_command: {
            resolve: session('screenshot', 'b'),
          },
        },
      },
    })
    await waitForCalls(page, 'get_region_overlay_command')
    await page.locator('.region-selector').waitFor()
    expect(
      await page.locator('.region-selector').evaluate((e) => getComputedStyle(e).opacity),
    ).toBe('0')
    expect(await calls(page, 'show_region_overlay_command')).toEqual([])
    await waitForCalls(page, 'show_region_overlay_command')
    const order = (await calls(page)).map((c) =>
      c.cmd === 'log_editor_debug_command' ? c.args.message : c.cmd,
    )
    expect(order.indexOf('[overlay] frozen frame loaded')).toBeLessThan(
      order.indexOf('show_region_overlay_command'),
    )
    expect(order).toContain('[overlay] session screenshot')
    expect(
      await page.locator('.region-selector').evaluate((e) => getComputedStyle(e).opacity),
    ).toBe('1')
    await page.close()
  })

  it('immediate mode: a drag confirms the exact rectangle at release; a click or a tiny drag sends nothing', async () => {
    const page = await openOverlay('immediate')
    await page.mouse.click(50, 50)
    await drag(page, [300, 300], [301, 340])
    expect(await confirmations(page)).toEqual([])
    expect(await page.locator('.region-selector__selection').count()).toBe(1)
    await drag(page, [310, 250], [110.5, 100])
    expect(await confirmations(page)).toEqual([
      { monitorId: 'DP-1@0,0', logicalRect: rect(110.5, 100, 199.5, 150), source: 'immediate' },
    ])
    expect(await page.locator('.region-selector__badge').innerText()).toBe('200 × 150 px')
    await page.close()
  })

  it('a drag beyond the page edge stops at the edge', async () => {
    const page = await openOverlay('manual')
    await page.mouse.move(700, 500)
    await page.mouse.down()
    await page.mouse.move(799, 599, { steps: 3 })
    await page
      .locator('.region-selector')
      .dispatchEvent('pointermove', { clientX: 1500, clientY: 1200, pointerId: 1, bubbles: true })
    await page.mouse.up()
    const box = await page.locator('.region-selector__selection').boundingBox()
    expect(box).toMatchObject({ x: 700, y: 500, width: 100, height: 100 })
    await page.close()
  })

  it('manual mode: draw, move and resize, then confirm by Enter, double-click and Done', async () => {
    const page = await openOverlay('manual')
    await drag(page, [100, 100], [300, 200])
    expect(await confirmations(page)).toEqual([])
    expect(await page.locator('.region-selector__handle').count()).toBe(8)
    await drag(page, [200, 150], [250, 170]) // move by (50, 20)
    const se = page.locator('.region-selector__handle--se')
    const handleBox = (await se.boundingBox())!
    await drag(page, [handleBox.x + 4, handleBox.y + 4], [handleBox.x + 64, handleBox.y + 34])
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('Shift+ArrowDown')
    await page.keyboard.press('Enter')
    const expected = rect(149, 130, 260, 130)
    const selection = page.locator('.region-selector__selection')
    await selection.dblclick({ position: { x: 100, y: 60 } })
    await page.getByRole('button', { name: 'Done' }).click()
    await saveArtifact('overlay-manual.png', await page.screenshot())
    await page.mouse.dblclick(20, 20) // on the picture: it only clears the selection
    const sent = await confirmations(page)
    expect(sent.map((c) => c.source)).toEqual(['enter', 'double-click', 'button'])
    for (const call of sent) expect(call.logicalRect).toEqual(expected)
    expect(await page.locator('.region-selector__selection').count()).toBe(0)
    await page.close()
  })

  it('Escape, a right click and Cancel end the session; the host menu never shows', async () => {
    const page = await openOverlay('manual')
    await page.keyboard.press('Escape')
    await page.evaluate(() => {
      window.addEventListener(
        'contextmenu',
        (e) =>
          setTimeout(() =>
            document.body.setAttribute('data-menu-prevented', String(e.defaultPrevented)),
          ),
        { once: true },
      )
    })
    await page.mouse.click(400, 300, { button: 'right' })
    await page.waitForFunction(() => document.body.hasAttribute('data-menu-prevented'))
    expect(await page.evaluate(() => document.body.getAttribute('data-menu-prevented'))).toBe(
      'true',
    )
    await drag(page, [100, 100], [300, 200])
    await page.getByRole('button', { name: 'Cancel' }).click()
    expect(await calls(page, 'cancel_region_capture_command')).toHaveLength(3)
    expect(await confirmations(page)).toEqual([])
    await page.close()
  })

  it('a confirmation in flight disables Done and Cancel; a refused one leaves the page usable', async () => {
    const page = await openOverlay('manual')
    await drag(page, [100, 100], [300, 200])
    await answer(page, 'confirm_region_capture_command', { pending: true })
    await page.getByRole('button', { name: 'Done' }).click()
    await page.keyboard.press('Enter')
    expect(await page.getByRole('button', { name: 'Done' }).isDisabled()).toBe(true)
    expect(await page.getByRole('button', { name: 'Cancel' }).isDisabled()).toBe(true)
    expect(await confirmations(page)).toHaveLength(1)
    await settleCall(page, 'confirm_region_capture_command', {
      reject: 'selection is outside monitor bounds',
    })
    await page.getByRole('button', { name: 'Done' }).waitFor({ state: 'visible' })
    expect(await page.getByRole('button', { name: 'Done' }).isEnabled()).toBe(true)
    await answer(page, 'confirm_region_capture_command', { resolve: null })
    await page.getByRole('button', { name: 'Done' }).click()
    expect(await confirmations(page)).toHaveLength(2)
    await page.close()
  })

  it('a new session starts over: no selection, transparent until its picture loads, shown again', async () => {
    const page = await openOverlay('manual')
    await drag(page, [100, 100], [300, 200])
    await answer(page, 'get_region_overlay_command', {
      resolve: session('video', 'b'),
    })
    await emit(page, 'kestrova://region-session')
    await waitForCalls(page, 'get_region_overlay_command', 2)
    await page.locator('.region-selector:not(.region-selector--ready)').waitFor()
    expect(await page.locator('.region-selector__selection').count()).toBe(0)
    await waitForCalls(page, 'show_region_overlay_command', 2)
    expect(await page.locator('.region-selector__hint').innerText()).toBe(
      'Select an area to record · Enter for the whole screen · Esc to cancel',
    )
    // the settings are read again for the new session
    expect(await calls(page, 'get_capture_settings_command')).toHaveLength(2)
    await page.keyboard.press('Enter')
    expect(await confirmations(page)).toEqual([
      { monitorId: 'DP-1@0,0', logicalRect: rect(0, 0, 800, 600), source: 'enter' },
    ])
    await page.close()
  })

  it('Enter confirms the whole page of a video session in immediate mode, and does nothing for a screenshot', async () => {
    const video = await openOverlay('immediate', 'video')
    await video.keyboard.press('Enter')
    expect((await confirmations(video)).map((c) => c.source)).toEqual(['enter'])
    await video.close()
    const still = await openOverlay('immediate')
    await still.keyboard.press('Enter')
    expect(await confirmations(still)).toEqual([])
    await still.close()
  })

  it('settings that cannot be read leave the page in immediate mode with a warning', async () => {
    const page = await harness.open('?overlay=1', {
      viewport: { width: 800, height: 600 },
      host: {
        answers: {
          get_capture_settings_command: {
            reject: { code: 'settings-read', path: '/s.json', detail: 'bad' },
          },
          get_region_overlay_command: { resolve: session() },
        },
      },
    })
    const warnings: string[] = []
    page.on('console', (message) => {
      if (message.type() === 'warning') warnings.push(message.text())
    })
    await waitForCalls(page, 'show_region_overlay_command')
    await drag(page, [100, 100], [200, 200])
    expect((await confirmations(page)).map((c) => c.source)).toEqual(['immediate'])
    // one load at start-up, one more at mount because the first failed
    expect(await calls(page, 'get_capture_settings_command')).toHaveLength(2)
    expect(
      warnings.some((text) => text.startsWith('[Kestrova Settings] using safe capture defaults')),
    ).toBe(true)
    await page.close()
  })

  it('a picture that fails to load cancels the session', async () => {
    const page = await harness.open('?overlay=1', {
      viewport: { width: 800, height: 600 },
      host: {
        answers: {
          get_region_overlay_command: {
            resolve: session('screenshot', 'missing'),
          },
        },
      },
    })
    await waitForCalls(page, 'cancel_region_capture_command')
    const logged = (await calls(page, 'log_editor_debug_command')).map((c) => c.args.message)
    expect(logged).toContain('[overlay] frozen frame failed to load; cancelling the session')
    expect(await calls(page, 'show_region_overlay_command')).toEqual([])
    await page.close()
  })
})
