import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { Key, startWebKit, type WebKitPage } from './driver'

let page: WebKitPage
beforeAll(async () => {
  page = await startWebKit()
})
afterAll(async () => page?.close())

const errorLine = "document.querySelector('.account-error')?.textContent.trim() ?? null"

async function openSection(index: number): Promise<void> {
  page.hostOptions = {
    answers: {
      get_capture_settings_command: { resolve: { locale: 'en' } },
      get_hotkey_statuses: { resolve: [] },
      account_state_command: { resolve: { signedIn: false, account: null } },
    },
  }
  await page.open('')
  await page.waitFor("document.querySelectorAll('.ui-tabs__item').length === 3")
  await page.run("document.querySelectorAll('.ui-tabs__item')[2].click()")
  await page.waitFor("document.querySelectorAll('.settings-sidebar__item').length === 6")
  await page.run(`document.querySelectorAll('.settings-sidebar__item')[${index}].click()`)
  await page.waitFor("document.querySelector('.account-form')")
}

describe('the account and feedback forms in WebKitGTK', () => {
  it('the host refuses a malformed address: the sign-in form never reaches its own checks', async () => {
    await openSection(4)
    await page.run('document.querySelector(\'input[name="email"]\').focus()')
    await page.type('not-an-address')
    await page.click('.account-submit')
    await page.run('document.querySelector(\'input[name="password"]\').focus()')
    await page.keys(Key.Enter)
    expect(
      await page.run(
        'return document.querySelector(\'input[name="email"]\').validity.typeMismatch',
      ),
    ).toBe(true)
    expect(await page.run(`return ${errorLine}`)).toBeNull()
    expect(await page.calls('account_login_command')).toEqual([])
    // With the address gone the form submits, and its own first check answers.
    await page.run(
      "const input = document.querySelector('input[name=\"email\"]'); input.value = ''; input.dispatchEvent(new Event('input'))",
    )
    await page.click('.account-submit')
    await page.waitFor(`${errorLine} === 'Enter your email'`)
  })

  it('the host refuses a malformed reply address: no report is sent', async () => {
    await openSection(5)
    await page.run("document.querySelector('textarea').focus()")
    await page.type('The editor froze')
    await page.run('document.querySelector(\'input[name="email"]\').focus()')
    await page.type('not-an-address')
    await page.keys(Key.Enter)
    await page.click('.feedback-send')
    expect(
      await page.run(
        'return document.querySelector(\'input[name="email"]\').validity.typeMismatch',
      ),
    ).toBe(true)
    expect(await page.calls('send_feedback_command')).toEqual([])
    await page.run(
      "const input = document.querySelector('input[name=\"email\"]'); input.value = ' me@example.com '; input.dispatchEvent(new Event('input'))",
    )
    await page.click('.feedback-send')
    await page.waitFor("document.querySelector('.feedback-sent')")
    expect((await page.calls('send_feedback_command')).map((c) => c.args)).toEqual([
      { message: 'The editor froze', email: 'me@example.com', attachLog: true },
    ])
  })
})
