import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { calls, saveArtifact, startHarness, type Harness } from './harness'
import { focusRingColour, focusRingInHeader, within, type FocusRing } from './pageChecks'
import { channelDistance, readPng } from './pixels'

let harness: Harness
beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

describe('main-window shell in Chromium', () => {
  it('the window buttons and the drag areas call the right window operations', async () => {
    const page = await harness.open('')
    await page.locator('.app-shell__header').waitFor()
    await page.getByRole('button', { name: 'Свернуть' }).click()
    await page.getByRole('button', { name: 'Развернуть или восстановить' }).click()
    await page.getByRole('button', { name: 'Скрыть окно' }).click()
    const logo = page.locator('.app-shell__logo')
    await logo.click({ button: 'right' })
    await logo.click({ button: 'middle' })
    await logo.click()
    await page.locator('.app-shell__drag-spacer').click({ position: { x: 5, y: 5 } })
    const windowCalls = (await calls(page))
      .filter((c) => c.cmd.startsWith('plugin:window|'))
      .map((c) => c.cmd)
    expect(windowCalls).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|hide',
      'plugin:window|start_dragging',
      'plugin:window|start_dragging',
    ])
    await page.close()
  })

  it('keyboard focus on a tab draws its ring inside the title bar', async () => {
    const page = await harness.open('')
    await page.locator('.ui-tabs__item').first().waitFor()
    await page.keyboard.press('Tab')
    const ring = await page.evaluate<FocusRing>(focusRingInHeader)
    expect(ring.focused).toContain('ui-tabs__item')
    expect(ring.outline).not.toBe('none')
    expect(within(ring.ring, ring.header), JSON.stringify(ring)).toBe(true)
    const shot = readPng(await page.screenshot())
    const top = shot.pixel((ring.inner.left + ring.inner.right) / 2, ring.inner.top + 1)
    expect(channelDistance(top, focusRingColour), String(top)).toBeLessThan(10)
    await saveArtifact(
      'shell-focused-tab.png',
      await page.locator('.app-shell__header').screenshot(),
    )
    await page.close()
  })

  it.each([
    [759, '10px', 24],
    [760, '18px', 28],
  ])(
    'at %i px wide the brand is padded %s and the logo %i px high',
    async (width, padding, logoHeight) => {
      const page = await harness.open('', { viewport: { width, height: 600 } })
      await page.locator('.app-shell__logo').waitFor()
      const sizes = await page.evaluate(() => ({
        padding: getComputedStyle(document.querySelector('.app-shell__brand')!).paddingLeft,
        logo: document.querySelector('.app-shell__logo')!.getBoundingClientRect().height,
        header: document.querySelector('.app-shell__header')!.getBoundingClientRect().height,
        buttonWidth: document
          .querySelector('.app-shell__window-actions button')!
          .getBoundingClientRect().width,
        font: getComputedStyle(document.body).fontSize,
      }))
      expect(sizes).toEqual({
        padding,
        logo: logoHeight,
        header: 52,
        buttonWidth: 44,
        font: '13px',
      })
      if (width === 759)
        await saveArtifact(
          'shell-narrow.png',
          await page.locator('.app-shell__header').screenshot(),
        )
      await page.close()
    },
  )
})
