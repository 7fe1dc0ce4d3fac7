import { afterEach, describe, expect, it } from 'vitest'
import { applyLocale } from '../i18n'
import { freshPage, settle } from '../testing/mountWith'
import { useAccountStore } from './account'

afterEach(() => applyLocale('ru'))

const unverified = { name: 'Olena', email: 'olena@example.com', emailVerified: false }
const verified = { ...unverified, emailVerified: true }
const offline = { code: 'network', detail: 'connection refused' }
const expired = { code: 'session-expired', detail: '401' }
const offlineText = 'Cannot reach the Kestrova server. Check your internet connection.'
const expiredText = 'Your session has expired. Please sign in again.'

function page(answers: Parameters<typeof freshPage>[0] = {}) {
  const { host } = freshPage(answers)
  applyLocale('en')
  return { host, account: useAccountStore() }
}

describe('account store: load', () => {
  it('takes the state the back end holds and leaves busy alone', async () => {
    const { host, account } = page({
      answers: { account_state_command: { resolve: { signedIn: true, account: unverified } } },
    })
    account.busy = true
    await account.load()
    expect(host.callsOf('account_state_command').map((c) => c.args)).toEqual([{}])
    expect([
      account.signedIn,
      account.account,
      account.loaded,
      account.busy,
      account.error,
    ]).toEqual([true, unverified, true, true, null])
    expect([account.lastEmail, account.needsVerification]).toEqual(['olena@example.com', true])
  })

  it.each([
    ['a refused call', { reject: offline }, offlineText],
    [
      'an answer of the wrong shape',
      { resolve: null },
      'unexpected answer from account_state_command',
    ],
  ])('marks itself loaded after %s, keeping the failure text', async (_, answer, text) => {
    const { account } = page({ answers: { account_state_command: answer } })
    await account.load()
    expect([account.signedIn, account.account, account.loaded, account.error]).toEqual([
      false,
      null,
      true,
      text,
    ])
    expect(account.lastEmail).toBe('')
  })
})

describe('account store: sign-in and registration', () => {
  it.each([
    [
      'login',
      (s: ReturnType<typeof useAccountStore>) => s.login(' a@b.c ', 'pass word '),
      'account_login_command',
      { email: ' a@b.c ', password: 'pass word ' },
    ],
    [
      'register',
      (s: ReturnType<typeof useAccountStore>) => s.register('Ann', 'a@b.c', '0123456789'),
      'account_register_command',
      { name: 'Ann', email: 'a@b.c', password: '0123456789' },
    ],
  ] as const)(
    '%s passes its arguments on unchanged and signs in with the answer',
    async (_, action, cmd, args) => {
      const { host, account } = page()
      host.answer(cmd, { pending: true })
      account.error = 'an old failure'
      const done = action(account)
      expect([account.busy, account.error]).toEqual([true, null])
      host.settle(cmd, { resolve: { account: verified, claimedUploads: 3 } })
      expect(await done).toEqual({ account: verified, claimedUploads: 3 })
      expect(host.callsOf(cmd).map((c) => c.args)).toEqual([args])
      expect([account.signedIn, account.account, account.busy, account.error]).toEqual([
        true,
        verified,
        false,
        null,
      ])
    },
  )

  it('a refused sign-in returns null and keeps the state, with the server text as the error', async () => {
    const { host, account } = page({
      answers: { account_state_command: { resolve: { signedIn: false, account: unverified } } },
    })
    await account.load()
    host.answer('account_login_command', {
      reject: { code: 'server', detail: 'Wrong email or password' },
    })
    expect(await account.login('a@b.c', '0123456789')).toBeNull()
    expect([account.signedIn, account.account, account.busy, account.error]).toEqual([
      false,
      unverified,
      false,
      'Wrong email or password',
    ])
  })

  it('run takes any operation and fails on what it throws', async () => {
    const { account } = page()
    expect(await account.run(() => Promise.reject(new Error('boom')))).toBeNull()
    expect([account.signedIn, account.error, account.busy]).toEqual([false, 'boom', false])
    expect(
      await account.run(() => Promise.resolve({ account: unverified, claimedUploads: 0 })),
    ).toEqual({ account: unverified, claimedUploads: 0 })
    expect([account.signedIn, account.needsVerification]).toEqual([true, true])
  })
})

describe('account store: sign-out, refresh and password reset', () => {
  async function signedInStore(answers: Record<string, unknown> = {}) {
    const context = page({
      answers: {
        account_state_command: { resolve: { signedIn: true, account: unverified } },
        ...answers,
      } as never,
    })
    await context.account.load()
    return context
  }

  it('a sign-out keeps the account, so the last address stays offered', async () => {
    const { host, account } = await signedInStore()
    expect(await account.logout()).toBe(true)
    expect(host.callsOf('account_logout_command').map((c) => c.args)).toEqual([{}])
    expect([
      account.signedIn,
      account.account,
      account.lastEmail,
      account.needsVerification,
      account.busy,
    ]).toEqual([false, unverified, 'olena@example.com', false, false])
  })

  it('a failed sign-out stays signed in', async () => {
    const { account } = await signedInStore({
      account_logout_command: { reject: { code: 'unknown', detail: 'token file is busy' } },
    })
    expect(await account.logout()).toBe(false)
    expect([account.signedIn, account.error, account.busy]).toEqual([
      true,
      'token file is busy',
      false,
    ])
  })

  it('a refresh takes the answered account and clears an earlier failure', async () => {
    const { host, account } = await signedInStore({
      account_refresh_command: { resolve: verified },
    })
    account.error = 'earlier'
    await account.refresh()
    expect([
      account.signedIn,
      account.account,
      account.error,
      account.busy,
      account.needsVerification,
    ]).toEqual([true, verified, null, false, false])
    expect(host.callsOf('account_state_command')).toHaveLength(1)
  })

  it('a refresh refused as an expired session reloads into the signed-out state', async () => {
    const { host, account } = await signedInStore({ account_refresh_command: { reject: expired } })
    host.answer('account_state_command', { resolve: { signedIn: false, account: unverified } })
    const done = account.refresh()
    expect(account.busy).toBe(true)
    await done
    expect(host.callsOf('account_state_command')).toHaveLength(2)
    expect([account.signedIn, account.account, account.error, account.busy]).toEqual([
      false,
      unverified,
      expiredText,
      false,
    ])
  })

  it('a refresh without a connection reloads and stays signed in with the transport text', async () => {
    const { account } = await signedInStore({ account_refresh_command: { reject: offline } })
    await account.refresh()
    expect([account.signedIn, account.error, account.busy]).toEqual([true, offlineText, false])
  })

  it.each([
    [{ resolve: null }, true, null],
    [{ reject: offline }, false, offlineText],
  ])('a reset request answered %o returns %s', async (answer, outcome, error) => {
    const { host, account } = page({ answers: { account_forgot_password_command: answer } })
    account.error = 'earlier'
    const done = account.forgotPassword('a@b.c')
    expect(account.busy).toBe(true)
    expect(await done).toBe(outcome)
    await settle()
    expect(host.callsOf('account_forgot_password_command').map((c) => c.args)).toEqual([
      { email: 'a@b.c' },
    ])
    expect([account.error, account.busy, account.signedIn]).toEqual([error, false, false])
  })
})
