import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { saveArtifact, solidPng } from '../e2e/harness'
import { Key, startWebKit, type WebKitPage } from './driver'

let page: WebKitPage
beforeAll(async () => {
  page = await startWebKit()
  for (const strip of [1, 2])
    page.assets.set(`/cache/region-sessions/w.${strip}.png`, solidPng(1000, 350, [30, 90, 160]))
})
afterAll(async () => page?.close())

const settings = { locale: 'en', selectionConfirmationMode: 'manual' }

describe('the page in WebKitGTK', () => {
  it('the title bar drags on a left press, not on a middle one', async () => {
    page.hostOptions = {
      answers: {
        get_capture_settings_command: { resolve: settings },
        get_hotkey_statuses: { resolve: [] },
      },
    }
    await page.open('')
    await page.waitFor("document.querySelector('.app-shell__logo')")
    const logo = await page.run<{ x: number; y: number }>(
      "const r = document.querySelector('.app-shell__logo').getBoundingClientRect(); return { x: Math.round(r.x + 10), y: Math.round(r.y + 10) }",
    )
    await page.pointer([
      { type: 'pointerMove', x: logo.x, y: logo.y, origin: 'viewport' },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ])
    // the middle button: a right press would open MiniBrowser's own context menu
    await page.pointer([
      { type: 'pointerMove', x: logo.x, y: logo.y, origin: 'viewport' },
      { type: 'pointerDown', button: 1 },
      { type: 'pointerUp', button: 1 },
    ])
    const windowCalls = (await page.calls())
      .filter((c) => c.cmd.startsWith('plugin:window|'))
      .map((c) => c.cmd)
    expect(windowCalls).toEqual(['plugin:window|start_dragging'])
  })

  it('a select takes its choice from the keyboard', async () => {
    await page.run("document.querySelectorAll('.ui-tabs__item')[2].click()")
    await page.waitFor("document.querySelector('.settings-language-select .ui-select__trigger')")
    await page.run(
      "document.querySelector('.settings-language-select .ui-select__trigger').focus()",
    )
    await page.keys(Key.ArrowDown)
    await page.waitFor("document.querySelector('.ui-select__menu')")
    await page.keys(Key.Enter) // ArrowDown opened the list on English and stepped to Russian
    await page.waitFor("document.querySelector('h1')?.textContent === 'Общие'")
    expect((await page.calls('set_locale')).map((c) => c.args)).toEqual([{ locale: 'ru' }])
  })

  it('a shortcut pressed on the keyboard while a row records is heard with Win and Alt', async () => {
    page.hostOptions = {
      answers: {
        get_capture_settings_command: { resolve: settings },
        get_hotkey_statuses: { resolve: [] },
        record_hotkey_command: { pending: true },
      },
    }
    await page.open('')
    await page.waitFor("document.querySelectorAll('.ui-tabs__item').length === 3")
    await page.run("document.querySelectorAll('.ui-tabs__item')[2].click()")
    await page.waitFor("document.querySelectorAll('.settings-sidebar__item').length === 6")
    await page.run("document.querySelectorAll('.settings-sidebar__item')[2].click()")
    await page.waitFor("document.querySelector('.hotkey-binding__change')")
    const heard = () =>
      page.calls('log_editor_debug_command').then((c) => c.map((call) => call.args.message))
    for (const [row, chord] of [
      [0, 'super+a'],
      [1, 'alt+1'],
    ] as const) {
      await page.run(
        `document.querySelectorAll('.settings-row--hotkey')[${row}].querySelector('.hotkey-binding__change').click()`,
      )
      await page.waitFor("document.querySelector('.hotkey-binding__kbd--recording')")
      await page.xdotoolKeys(chord)
      await page.waitFor("!document.querySelector('.hotkey-binding__kbd--recording')")
    }
    expect(await heard()).toEqual([
      '[hotkeys] settings window heard Win+A',
      '[hotkeys] settings window heard Alt+1',
    ])
    const saved = (await page.calls('save_capture_settings_command')).map(
      (c) => (c.args.settings as { hotkeys: Record<string, string> }).hotkeys,
    )
    expect(saved.map((h) => [h.captureArea, h.captureScreen])).toEqual([
      ['Win+A', 'Ctrl+PrintScreen'],
      ['Win+A', 'Alt+1'],
    ])
  })

  it('the overlay shows once the strips of its picture loaded and a frame passed; a drag selects, Escape cancels', async () => {
    page.hostOptions = {
      windowLabel: 'region-selector-primary',
      answers: {
        get_capture_settings_command: { resolve: settings },
        get_region_overlay_command: {
          resolve: {
            purpose: 'screenshot',
            monitorId: 'm0',
            previewPath: '/cache/region-sessions/w.png',
            previewStrips: ['/cache/region-sessions/w.1.png', '/cache/region-sessions/w.2.png'],
            logicalWidth: 1000,
            logicalHeight: 700,
            scaleFactor: 1,
          },
        },
      },
    }
    await page.open('?overlay=1')
    await page.waitFor(
      "window.__fakeHost.calls.some((c) => c.cmd === 'show_region_overlay_command')",
    )
    const order = (await page.calls()).map((c) =>
      c.cmd === 'log_editor_debug_command' ? c.args.message : c.cmd,
    )
    expect(order.indexOf('[overlay] frozen frame loaded')).toBeLessThan(
      order.indexOf('show_region_overlay_command'),
    )
    await page.pointer([
      { type: 'pointerMove', x: 200, y: 150, origin: 'viewport' },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x: 300, y: 200, origin: 'viewport', duration: 50 },
      { type: 'pointerMove', x: 500, y: 400, origin: 'viewport', duration: 50 },
      { type: 'pointerUp', button: 0 },
    ])
    const box = await page.run<{ x: number; y: number; width: number; height: number }>(
      "const r = document.querySelector('.region-selector__selection').getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }",
    )
    expect(box).toEqual({ x: 200, y: 150, width: 300, height: 250 })
    expect(
      await page.run('return document.querySelector(".region-selector__badge").textContent.trim()'),
    ).toBe('300 × 250 px')
    await saveArtifact('webkit-overlay.png', await page.screenshot())
    await page.keys(Key.Escape)
    await page.waitFor(
      "window.__fakeHost.calls.some((c) => c.cmd === 'cancel_region_capture_command')",
    )
    expect(await page.calls('confirm_region_capture_command')).toEqual([])
  })
})
