import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import {
  answer,
  calls,
  emit,
  saveArtifact,
  startHarness,
  waitForCalls,
  type Harness,
} from './harness'
import {
  accent,
  disabledSelectOpacity,
  focusableKinds,
  focusIndicator,
  isAccentTint,
  isWhiteVeil,
  minimumWindow,
  noTransitions,
  optionBackgrounds,
  radioCentres,
  settingsSections,
  storedSettings,
  wrappedSidebarLabels,
  type FocusIndicator,
  type RadioCentres,
} from './pageChecks'
import { channelDistance, readPng } from './pixels'

let harness: Harness
beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

async function openSettings(
  locale = 'en',
  width = 1360,
  height = 880,
  answers: Record<string, unknown> = {},
): Promise<Page> {
  const page = await harness.open('', {
    viewport: { width, height },
    host: {
      answers: {
        get_capture_settings_command: { resolve: { ...storedSettings, locale } },
        resolved_save_directory_command: { resolve: '/home/user/Pictures/Kestrova' },
        get_hotkey_statuses: { resolve: [] },
        'plugin:app|version': { resolve: '0.1.21' },
        ...answers,
      },
    },
  })
  await page.locator('.app-shell').waitFor()
  await page.locator('.ui-tabs__item').nth(2).click()
  await page.locator('.settings-view').waitFor()
  return page
}

async function savedSettings(page: Page): Promise<Array<Record<string, unknown>>> {
  return (await calls(page, 'save_capture_settings_command')).map(
    (c) => c.args.settings as Record<string, unknown>,
  )
}

describe('Settings view in Chromium', () => {
  it('changes every control of the general, capture and storage sections', async () => {
    const page = await openSettings()
    await page.locator('.settings-launch-switch .ui-switch__control').click()
    await page.locator('.settings-notifications-switch .ui-switch__control').click()
    await page.getByRole('button', { name: 'Capture', exact: true }).click()
    await page.getByText('Copy image to clipboard').click()
    await page.getByText('Keep area for adjustment').click()
    await page.getByText('Keep area for adjustment').click() // already chosen: no change event
    await page.getByRole('button', { name: 'Storage', exact: true }).click()
    await page.locator('.settings-compression-select .ui-select__trigger').click()
    await page.getByRole('option', { name: 'Maximum' }).click()
    await page.locator('.settings-keep-local-switch .ui-switch__control').click()
    const saves = await savedSettings(page)
    expect(
      saves.map((s) => [
        s.launchAtLogin,
        s.notificationsEnabled,
        s.afterCaptureAction,
        s.selectionConfirmationMode,
        s.pngCompression,
        s.keepLocal,
      ]),
    ).toEqual([
      [true, true, 'open-editor', 'immediate', 'balanced', true],
      [true, false, 'open-editor', 'immediate', 'balanced', true],
      [true, false, 'copy-image-to-clipboard', 'immediate', 'balanced', true],
      [true, false, 'copy-image-to-clipboard', 'manual', 'balanced', true],
      [true, false, 'copy-image-to-clipboard', 'manual', 'maximum', true],
      [true, false, 'copy-image-to-clipboard', 'manual', 'maximum', false],
    ])
    await expect(page.locator('.settings-path').count()).resolves.toBe(0)
    await page.close()
  })

  // A refused change leaves the store as it was, whether the save failed or the settings,
  // unread at start-up, still cannot be read; the radio the browser checked goes back.
  it.each([
    [
      'the save fails',
      'save_capture_settings_command',
      'The system refused to change the startup setting.',
    ],
    // the page then speaks its default language
    [
      'the settings cannot be read',
      'get_capture_settings_command',
      'Система не позволила изменить автозапуск.',
    ],
  ])(
    'when %s, the error toast shows and the old choice is checked again',
    async (_, failing, text) => {
      const refused = { reject: { code: 'autostart', detail: 'refused' } }
      const page = await openSettings(
        'en',
        1360,
        880,
        failing === 'get_capture_settings_command' ? { [failing]: refused } : {},
      )
      await page.locator('.settings-sidebar__item').nth(1).click()
      await answer(page, failing, refused)
      await page.locator('input[name="after-capture"][value="upload-and-copy-share-link"]').click()
      const toast = page.locator('.ui-toast--error')
      await toast.waitFor()
      expect(await toast.innerText()).toContain(text)
      const checked = await page
        .locator('input[name="after-capture"]:checked')
        .getAttribute('value')
      expect(checked).toBe('open-editor')
      expect(await calls(page, 'save_capture_settings_command')).toHaveLength(
        failing === 'get_capture_settings_command' ? 0 : 1,
      )
      await page.close()
    },
  )

  it('Tab closes the language list and focus moves on; Enter chooses by keyboard', async () => {
    const page = await openSettings()
    const trigger = page.locator('.settings-language-select .ui-select__trigger')
    await trigger.focus()
    await page.keyboard.press('ArrowDown')
    expect(await page.locator('.ui-select__menu').count()).toBe(1)
    await page.keyboard.press('Tab')
    expect(await page.locator('.ui-select__menu').count()).toBe(0)
    const focused = await page.evaluate(() => document.activeElement?.className)
    expect(focused).toContain('ui-switch__control')
    await trigger.focus()
    await page.keyboard.press('ArrowUp')
    await page.keyboard.press('Enter')
    await page.getByRole('heading', { name: 'Загальні' }).waitFor()
    expect((await calls(page, 'set_locale')).map((c) => c.args)).toEqual([{ locale: 'uk' }])
    await page.close()
  })

  it('a language picked with the pointer closes the list, though the select sits in a label', async () => {
    const page = await openSettings()
    await page.locator('.settings-language-select .ui-select__trigger').click()
    await page.getByRole('option', { name: 'Русский' }).click()
    await page.getByRole('heading', { name: 'Общие' }).waitFor()
    expect(await page.locator('.ui-select__menu').count()).toBe(0)
    expect((await calls(page, 'set_locale')).map((c) => c.args)).toEqual([{ locale: 'ru' }])
    await page.close()
  })

  it('the notifications switch gates the two capture toasts', async () => {
    const page = await openSettings()
    const uploaded = {
      id: 'u1',
      shareUrl: 'https://k/s/u1',
      directUrl: null,
      copiedUrl: 'https://k/s/u1',
      expiresAt: null,
    }
    await emit(page, 'kestrova://capture-uploaded', uploaded)
    await page.locator('.ui-toast--success').waitFor()
    await page.locator('.ui-toast__close').click()
    await page.locator('.ui-toast').waitFor({ state: 'detached' })
    await page.locator('.settings-notifications-switch .ui-switch__control').click()
    await emit(page, 'kestrova://capture-uploaded', uploaded)
    await emit(page, 'kestrova://capture-error', { code: 'network', detail: 'offline' })
    await page.locator('.ui-toast--error').waitFor()
    expect(await page.locator('.ui-toast').count()).toBe(1)
    await page.close()
  })

  it.each(['ru', 'uk', 'en'])(
    'in %s every sidebar label keeps to one line in the smallest window; each section is kept as a screenshot',
    async (locale) => {
      const page = await openSettings(locale, minimumWindow.width, minimumWindow.height)
      expect(await page.evaluate(wrappedSidebarLabels)).toEqual([])
      await page.setViewportSize({ width: 1360, height: 880 })
      await page.getByText('0.1.21').waitFor()
      for (const [index, section] of settingsSections.entries()) {
        await page.locator('.settings-sidebar__item').nth(index).click()
        await page.waitForFunction(
          (i) =>
            document.querySelector('h1')?.textContent ===
            document.querySelectorAll('.settings-sidebar__item')[i].textContent?.trim(),
          index,
        )
        await page.waitForTimeout(200) // the sidebar's colour transitions
        await saveArtifact(`settings-${locale}-${section}.png`, await page.screenshot())
      }
      await page.close()
    },
  )

  it('an unchecked radio is dark in its centre, unlike the checked one', async () => {
    const page = await openSettings()
    await page.getByRole('button', { name: 'Capture', exact: true }).click()
    const centres = await page.evaluate<RadioCentres>(radioCentres)
    const shot = readPng(await page.screenshot())
    const checked = shot.pixel(centres.checked.x, centres.checked.y)
    const unchecked = shot.pixel(centres.unchecked.x, centres.unchecked.y)
    expect(channelDistance(checked, accent)).toBeLessThan(10)
    expect(channelDistance(unchecked, checked)).toBeGreaterThan(100)
    // the choice's text follows its radio at the left of the row
    const gap = await page.evaluate(() => {
      const row = document.querySelector('.settings-choice')!
      return (
        row.querySelector('strong')!.getBoundingClientRect().left -
        row.querySelector('input')!.getBoundingClientRect().right
      )
    })
    expect(gap).toBe(16)
    await page.close()
  })

  it('every control shows its keyboard focus, and nothing cuts the ring off', async () => {
    const page = await openSettings('ru', minimumWindow.width, minimumWindow.height)
    const seen: FocusIndicator[] = []
    const tabThrough = async () => {
      for (let i = 0; i < 20; i++) {
        await page.keyboard.press('Tab')
        const focused = await page.evaluate<FocusIndicator>(focusIndicator)
        if (focused.element === 'body') return
        seen.push(focused)
      }
    }
    // the pointer left focus on the Settings tab: back to the first tab by keyboard, then onwards
    await page.keyboard.press('Shift+Tab')
    await page.keyboard.press('Shift+Tab')
    seen.push(await page.evaluate<FocusIndicator>(focusIndicator))
    await tabThrough()
    await page.locator('.settings-sidebar__item').nth(1).click()
    await tabThrough()
    expect(
      seen.filter((focused) => focused.indicator === 'none' || focused.cutBy.length > 0),
    ).toEqual([])
    expect(seen.map((focused) => focused.element)).toEqual(expect.arrayContaining(focusableKinds))
    await page.close()
  })

  it('the selected entry of a list keeps its accent tint under the pointer', async () => {
    const page = await openSettings()
    await page.getByRole('button', { name: 'Storage', exact: true }).click()
    await page.locator('.settings-compression-select .ui-select__trigger').click()
    await page.getByRole('option', { name: 'Balanced' }).hover()
    const hovered = await page.evaluate<{ selected: string; other: string }>(optionBackgrounds)
    expect(isAccentTint(hovered.selected, 0.2), hovered.selected).toBe(true)
    await page.getByRole('option', { name: 'Fast' }).hover()
    const elsewhere = await page.evaluate<{ selected: string; other: string }>(optionBackgrounds)
    expect(isAccentTint(elsewhere.selected, 0.14), elsewhere.selected).toBe(true)
    expect(isWhiteVeil(elsewhere.other), elsewhere.other).toBe(true)
    await page.close()
  })

  it("the sidebar's active entry and a list's chevron under the pointer take their own colours", async () => {
    const page = await openSettings()
    const colour = (selector: string, property: 'color' | 'stroke') =>
      page
        .locator(selector)
        .first()
        .evaluate((element, name) => getComputedStyle(element)[name], property)
    expect(await colour('.settings-sidebar__item--active', 'color')).toBe('rgb(190, 197, 255)')
    await page.addStyleTag({ content: noTransitions })
    await page.locator('.ui-select__trigger').first().hover()
    expect(await colour('.ui-select__chevron', 'stroke')).toBe('rgb(197, 200, 208)')
    await page.close()
  })

  it('a disabled list is dimmed once, to 0.55', async () => {
    const page = await openSettings()
    expect(await page.evaluate<number>(disabledSelectOpacity)).toBe(0.55)
    await page.close()
  })

  it.each([
    ['en', 'Hotkeys'],
    ['ru', 'Горячие клавиши'],
    ['uk', 'Гарячі клавіші'],
  ])(
    'the hotkey rows in %s show each status and the recording row (screenshot kept)',
    async (locale, sectionName) => {
      const page = await openSettings(locale)
      await answer(page, 'record_hotkey_command', { pending: true })
      await page.getByRole('button', { name: sectionName, exact: true }).click()
      await page.locator('.settings-row--hotkey').first().waitFor()
      await emit(page, 'kestrova://hotkey-status', {
        action: 'capture-area',
        shortcut: 'PrintScreen',
        status: 'registered',
        message: null,
      })
      await emit(page, 'kestrova://hotkey-status', {
        action: 'capture-screen',
        shortcut: 'Ctrl+PrintScreen',
        status: 'conflict',
        message: 'taken',
      })
      await emit(page, 'kestrova://hotkey-status', {
        action: 'capture-window',
        shortcut: '',
        status: 'disabled',
        message: null,
      })
      await page.locator('.hotkey-binding__kbd--empty').waitFor()
      await page.locator('.settings-row--hotkey').nth(3).locator('.hotkey-binding__change').click()
      await page.locator('.hotkey-binding__kbd--recording').waitFor()
      const rows = await page.locator('.settings-row--hotkey').evaluateAll((elements) =>
        elements.map((row) => ({
          kbd: row.querySelector('kbd')!.className,
          status: row.querySelector('.hotkey-binding__status')!.className,
          buttons: [...row.querySelectorAll('.ui-button')].map((b) =>
            b.className.replace('ui-button ', ''),
          ),
        })),
      )
      expect(rows).toEqual([
        {
          kbd: '',
          status: 'hotkey-binding__status hotkey-binding__status--registered',
          buttons: [
            'ui-button--secondary hotkey-binding__change',
            'ui-button--ghost hotkey-binding__disable',
          ],
        },
        {
          kbd: '',
          status: 'hotkey-binding__status hotkey-binding__status--conflict',
          buttons: [
            'ui-button--secondary hotkey-binding__change',
            'ui-button--ghost hotkey-binding__disable',
          ],
        },
        {
          kbd: 'hotkey-binding__kbd--empty',
          status: 'hotkey-binding__status hotkey-binding__status--disabled',
          buttons: ['ui-button--secondary hotkey-binding__change'],
        },
        {
          kbd: 'hotkey-binding__kbd--recording',
          status: 'hotkey-binding__status hotkey-binding__status--pending',
          buttons: ['ui-button--ghost hotkey-binding__cancel'],
        },
      ])
      const colours = await page.evaluate(() =>
        [
          '.hotkey-binding__status--registered',
          '.hotkey-binding__status--conflict',
          '.hotkey-binding__kbd--recording',
          '.hotkey-binding__kbd--empty',
        ].map((selector) => getComputedStyle(document.querySelector(selector)!).color),
      )
      expect(colours).toEqual([
        'rgb(103, 197, 138)',
        'rgb(255, 154, 92)',
        'rgb(91, 108, 255)',
        'rgb(150, 155, 164)',
      ])
      expect(await page.locator('.hotkey-reset').isDisabled()).toBe(true)
      await saveArtifact(`settings-hotkeys-${locale}.png`, await page.screenshot())
      await page.close()
    },
  )

  it('a chord pressed in the window while a row records is saved, in modifier order', async () => {
    const page = await openSettings()
    await answer(page, 'record_hotkey_command', { pending: true })
    await page.getByRole('button', { name: 'Hotkeys', exact: true }).click()
    await page.locator('.hotkey-binding__change').first().click()
    await page.locator('.hotkey-binding__kbd--recording').waitFor()
    await page.keyboard.press('Shift+Alt+Control+KeyK')
    const [save] = await waitForCalls(page, 'save_capture_settings_command')
    expect((save.args.settings as { hotkeys: Record<string, unknown> }).hotkeys.captureArea).toBe(
      'Ctrl+Alt+Shift+K',
    )
    expect((await calls(page)).map((c) => c.cmd).filter((cmd) => cmd.includes('hotkey'))).toEqual([
      'get_hotkey_statuses',
      'record_hotkey_command',
      'cancel_hotkey_recording_command',
    ])
    expect(await page.locator('.hotkey-binding__kbd--recording').count()).toBe(0)
    await page.close()
  })

  it.each([
    [760, 145],
    [761, 190],
  ])('at %i px wide the sidebar is %i px', async (width, sidebar) => {
    const page = await openSettings('en', width)
    const measured = await page.evaluate(
      () => document.querySelector('.settings-sidebar')!.getBoundingClientRect().width,
    )
    expect(measured).toBe(sidebar)
    await page.close()
  })
})

const olena = { name: 'Olena Kovalenko', email: 'olena@example.com', emailVerified: false }

async function openSection(
  section: 'account' | 'help',
  locale = 'en',
  state: unknown = { signedIn: false, account: null },
): Promise<Page> {
  const page = await openSettings(locale, 1360, 880, { account_state_command: { resolve: state } })
  await page
    .locator('.settings-sidebar__item')
    .nth(section === 'account' ? 4 : 5)
    .click()
  await page.locator('.account-form').waitFor()
  return page
}

// The screenshots wait out the 0.14 s transitions of tabs and sidebar items.
async function keepScreenshot(page: Page, name: string): Promise<void> {
  await page.waitForTimeout(250)
  await saveArtifact(name, await page.screenshot())
}

describe('Account and feedback panels in Chromium', () => {
  it("a malformed address is refused by the host before the form's own checks run", async () => {
    const page = await openSection('account')
    await page.locator('input[name="email"]').fill('not-an-address')
    await page.locator('.account-submit').click()
    await page.locator('input[name="password"]').press('Enter')
    expect(
      await page
        .locator('input[name="email"]')
        .evaluate((input: HTMLInputElement) => input.validity.typeMismatch),
    ).toBe(true)
    expect(await page.locator('.account-error').count()).toBe(0)
    expect(await calls(page, 'account_login_command')).toEqual([])
    await page.locator('input[name="email"]').fill('')
    await page.locator('.account-submit').click()
    expect(await page.locator('.account-error').innerText()).toBe('Enter your email')

    await page.locator('.settings-sidebar__item').nth(5).click()
    await page.locator('textarea').fill('The editor froze')
    await page.locator('input[name="email"]').fill('not-an-address')
    await page.locator('.feedback-send').click()
    await page.locator('input[name="email"]').press('Enter')
    expect(await calls(page, 'send_feedback_command')).toEqual([])
    await page.close()
  })

  it('Enter in the address sends the report, Enter in the message starts a new line', async () => {
    const page = await openSection('help')
    await page.locator('textarea').fill('First line')
    await page.locator('textarea').press('Enter')
    await page.keyboard.type('second line')
    expect(await page.locator('textarea').inputValue()).toBe('First line\nsecond line')
    await page.locator('input[name="email"]').press('Enter')
    await page.locator('.feedback-sent').waitFor()
    expect((await calls(page, 'send_feedback_command')).map((c) => c.args)).toEqual([
      { message: 'First line\nsecond line', email: null, attachLog: true },
    ])
    await page.close()
  })

  it('the account tabs: 2 px apart, a text colour under the pointer and a full bottom border', async () => {
    const page = await openSection('account')
    const look = (selector: string) =>
      page.locator(selector).evaluate((element) => {
        const style = getComputedStyle(element)
        return {
          gap: style.columnGap,
          color: style.color,
          background: style.backgroundColor,
          border: `${style.borderBottomWidth} ${style.borderBottomStyle} ${style.borderBottomColor}`,
        }
      })
    expect((await look('.account-tabs')).gap).toBe('2px')
    expect(await look('.account-tabs__item--active')).toMatchObject({
      color: 'rgb(242, 243, 245)',
      border: '2px solid rgb(91, 108, 255)',
    })
    await page.addStyleTag({ content: noTransitions })
    const other = '.account-tabs__item:not(.account-tabs__item--active)'
    expect((await look(other)).color).toBe('rgb(150, 155, 164)')
    await page.locator(other).hover()
    expect(await look(other)).toMatchObject({
      color: 'rgb(242, 243, 245)',
      background: 'rgba(0, 0, 0, 0)',
      border: '2px solid rgba(0, 0, 0, 0)',
    })
    await page.close()
  })

  it('the message and the address stop a paste at 5,000 and 190 characters', async () => {
    const page = await openSection('help')
    await page
      .context()
      .grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.baseUrl })
    const paste = async (selector: string, text: string) => {
      await page.evaluate((value) => navigator.clipboard.writeText(value), text)
      await page.locator(selector).focus()
      await page.keyboard.press('Control+V')
      return (await page.locator(selector).inputValue()).length
    }
    expect(await paste('textarea', 'x'.repeat(6000))).toBe(5000)
    expect(await paste('input[name="email"]', 'a'.repeat(200) + '@example.com')).toBe(190)
    await page.close()
  })

  it.each(['ru', 'uk', 'en'])(
    'renders both account views and the feedback form in %s (screenshots kept)',
    async (locale) => {
      const page = await openSection('account', locale)
      await page.locator('.account-tabs__item').nth(1).click()
      await page.locator('input[name="repeated"]').waitFor()
      await keepScreenshot(page, `account-register-${locale}.png`)
      await page.locator('.account-tabs__item').nth(0).click()
      await keepScreenshot(page, `account-sign-in-${locale}.png`)
      await page.locator('.settings-sidebar__item').nth(5).click()
      await page.locator('.feedback-send').waitFor()
      await keepScreenshot(page, `feedback-${locale}.png`)
      await page.close()

      const signedIn = await openSettings(locale, 1360, 880, {
        account_state_command: { resolve: { signedIn: true, account: olena } },
      })
      await signedIn.locator('.settings-sidebar__item').nth(4).click()
      await signedIn.locator('.account-notice').waitFor()
      await keepScreenshot(signedIn, `account-signed-in-${locale}.png`)
      await signedIn.close()
    },
  )
})
