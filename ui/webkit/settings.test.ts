import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { saveArtifact } from '../e2e/harness'
import {
  accent,
  disabledSelectOpacity,
  focusableKinds,
  focusIndicator,
  focusRingColour,
  focusRingInHeader,
  isAccentTint,
  isWhiteVeil,
  minimumWindow,
  optionBackgrounds,
  optionCentre,
  radioCentres,
  settingsSections,
  storedSettings,
  within,
  wrappedSidebarLabels,
  type FocusIndicator,
  type FocusRing,
  type RadioCentres,
} from '../e2e/pageChecks'
import { channelDistance, readPng } from '../e2e/pixels'
import { Key, startWebKit, type WebKitPage } from './driver'

let page: WebKitPage
beforeAll(async () => {
  page = await startWebKit()
})
afterAll(async () => page?.close())

async function openSettings(locale = 'en'): Promise<void> {
  page.hostOptions = {
    answers: {
      get_capture_settings_command: { resolve: { ...storedSettings, locale } },
      resolved_save_directory_command: { resolve: '/home/user/Pictures/Kestrova' },
      get_hotkey_statuses: { resolve: [] },
      'plugin:app|version': { resolve: '0.1.21' },
    },
  }
  await page.open('')
  await page.waitFor("document.querySelectorAll('.ui-tabs__item').length === 3")
  await page.run("document.querySelectorAll('.ui-tabs__item')[2].click()")
  await page.waitFor(
    "document.querySelector('.settings-view') && document.body.textContent.includes('0.1.21')",
  )
}

async function openSection(index: number): Promise<void> {
  await page.run(
    'document.querySelectorAll(".settings-sidebar__item")[arguments[0]].click()',
    index,
  )
  await page.waitFor(
    `document.querySelector('h1')?.textContent === document.querySelectorAll('.settings-sidebar__item')[${index}].textContent.trim()`,
  )
}

async function pointAt(point: { x: number; y: number }): Promise<void> {
  await page.pointer([
    { type: 'pointerMove', x: Math.round(point.x), y: Math.round(point.y), origin: 'viewport' },
  ])
}

describe('the shell and Settings in WebKitGTK', () => {
  it('keyboard focus on a tab draws its ring inside the title bar', async () => {
    await openSettings()
    await page.run('document.activeElement?.blur()')
    await page.keys(Key.Tab)
    const ring = await page.run<FocusRing>(`return ${focusRingInHeader}`)
    expect(ring.focused).toContain('ui-tabs__item')
    expect(ring.outline).not.toBe('none')
    expect(within(ring.ring, ring.header), JSON.stringify(ring)).toBe(true)
    const shot = readPng(await page.settledScreenshot())
    const top = shot.pixel((ring.inner.left + ring.inner.right) / 2, ring.inner.top + 1)
    expect(channelDistance(top, focusRingColour), String(top)).toBeLessThan(10)
  })

  it('an unchecked radio is dark in its centre, unlike the checked one', async () => {
    await openSection(1)
    const centres = await page.run<RadioCentres>(`return ${radioCentres}`)
    const shot = readPng(await page.settledScreenshot())
    const checked = shot.pixel(centres.checked.x, centres.checked.y)
    const unchecked = shot.pixel(centres.unchecked.x, centres.unchecked.y)
    expect(channelDistance(checked, accent), String(checked)).toBeLessThan(10)
    expect(channelDistance(unchecked, checked), String(unchecked)).toBeGreaterThan(100)
  })

  it('every control shows its keyboard focus, and nothing cuts the ring off', async () => {
    await openSettings('ru')
    const seen: FocusIndicator[] = []
    const tabThrough = async () => {
      await page.run('document.activeElement?.blur()')
      for (let i = 0; i < 20; i++) {
        await page.keys(Key.Tab)
        const focused = await page.run<FocusIndicator>(`return ${focusIndicator}`)
        if (focused.element === 'body') return
        seen.push(focused)
      }
    }
    await tabThrough()
    await openSection(1)
    await tabThrough()
    expect(
      seen.filter((focused) => focused.indicator === 'none' || focused.cutBy.length > 0),
    ).toEqual([])
    expect(seen.map((focused) => focused.element)).toEqual(expect.arrayContaining(focusableKinds))
  })

  it('the selected entry of a list keeps its accent tint under the pointer', async () => {
    await openSettings()
    await openSection(3)
    await page.run(
      "document.querySelector('.settings-compression-select .ui-select__trigger').click()",
    )
    await page.waitFor("document.querySelector('.ui-select__menu')")
    await pointAt(await page.run(`return ${optionCentre('Balanced')}`))
    const hovered = await page.run<{ selected: string; other: string }>(
      `return ${optionBackgrounds}`,
    )
    expect(isAccentTint(hovered.selected, 0.2), hovered.selected).toBe(true)
    await pointAt(await page.run(`return ${optionCentre('Fast')}`))
    const elsewhere = await page.run<{ selected: string; other: string }>(
      `return ${optionBackgrounds}`,
    )
    expect(isAccentTint(elsewhere.selected, 0.14), elsewhere.selected).toBe(true)
    expect(isWhiteVeil(elsewhere.other), elsewhere.other).toBe(true)
  })

  it('a disabled list is dimmed once, to 0.55', async () => {
    await openSettings()
    expect(await page.run<number>(`return ${disabledSelectOpacity}`)).toBe(0.55)
  })

  it.each(['ru', 'uk', 'en'])(
    'in %s every sidebar label keeps to one line in the smallest window; each section is kept as a screenshot',
    async (locale) => {
      await openSettings(locale)
      await page.resizeViewport(minimumWindow.width, minimumWindow.height)
      expect(await page.run(`return ${wrappedSidebarLabels}`)).toEqual([])
      await page.resizeViewport(1360, 880)
      for (const [index, section] of settingsSections.entries()) {
        await openSection(index)
        await saveArtifact(
          `webkit-settings-${locale}-${section}.png`,
          await page.settledScreenshot(),
        )
      }
    },
  )
})
