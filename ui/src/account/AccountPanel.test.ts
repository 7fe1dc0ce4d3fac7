import { afterEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { applyLocale } from '../i18n'
import type { Answer } from '../testing/fakeHost'
import { freshPage, mountWith, settle } from '../testing/mountWith'
import { useAccountStore } from '../stores/account'
import { useToastStore } from '../stores/toast'
import AccountPanel from './AccountPanel.vue'

afterEach(() => {
  document.body.innerHTML = ''
  applyLocale('ru')
  vi.restoreAllMocks()
})

const olena = { name: 'Olena', email: 'olena@example.com', emailVerified: false }
const signedOut = { signedIn: false, account: null }
const signedIn = { signedIn: true, account: olena }
const offlineText = 'Cannot reach the Kestrova server. Check your internet connection.'
const expiredText = 'Your session has expired. Please sign in again.'

async function panel(state: unknown = signedOut, answers: Record<string, Answer> = {}) {
  const { host, pinia } = freshPage({
    answers: { account_state_command: { resolve: state }, ...answers },
  })
  applyLocale('en')
  const wrapper = mountWith(AccountPanel, pinia)
  await settle()
  const toasts = () =>
    useToastStore().items.map((toast) => [toast.title, toast.message, toast.variant])
  return { host, pinia, wrapper, account: useAccountStore(), toasts }
}

type Fields = Partial<Record<'name' | 'email' | 'password' | 'repeated', string>>

async function fill(wrapper: VueWrapper, fields: Fields): Promise<void> {
  for (const [name, value] of Object.entries(fields))
    await wrapper.get(`input[name="${name}"]`).setValue(value)
}

async function chooseTab(wrapper: VueWrapper, label: string): Promise<void> {
  await wrapper
    .findAll('.account-tabs__item')
    .find((tab) => tab.text() === label)!
    .trigger('click')
}

async function submit(wrapper: VueWrapper): Promise<void> {
  await wrapper.get('form.account-form').trigger('submit')
  await settle()
}

const errorLine = (wrapper: VueWrapper) =>
  wrapper.find('.account-error').exists() ? wrapper.get('.account-error').text() : null
const loginResult = (claimedUploads: number) => ({
  resolve: { account: { ...olena, emailVerified: true }, claimedUploads },
})

describe('AccountPanel: the checks', () => {
  it.each([
    ['login', { email: '', password: '123' }, 'Enter your email', null],
    [
      'login',
      { email: 'a@b.c', password: '123456789' },
      'The password must be at least 10 characters',
      null,
    ],
    [
      'login',
      { email: '  a@b.c ', password: '          ' },
      null,
      ['account_login_command', { email: 'a@b.c', password: '          ' }],
    ],
    [
      'login',
      { email: 'a@b.c', password: ' pass word ' },
      null,
      ['account_login_command', { email: 'a@b.c', password: ' pass word ' }],
    ],
    [
      'register',
      { name: '', email: ' ', password: 'short', repeated: 'other' },
      'Enter your email',
      null,
    ],
    [
      'register',
      { name: '', email: 'a@b.c', password: '123456789', repeated: '' },
      'The password must be at least 10 characters',
      null,
    ],
    [
      'register',
      { name: '   ', email: 'a@b.c', password: '0123456789', repeated: 'x' },
      'Enter your name',
      null,
    ],
    [
      'register',
      { name: 'Ann', email: 'a@b.c', password: '0123456789', repeated: '0123456789 ' },
      'The passwords do not match',
      null,
    ],
    [
      'register',
      { name: ' Ann ', email: ' a@b.c ', password: ' 0123456789', repeated: ' 0123456789' },
      null,
      ['account_register_command', { name: 'Ann', email: 'a@b.c', password: ' 0123456789' }],
    ],
  ] as const)('%s with %o → %s', async (tab, fields, message, call) => {
    const { wrapper, host } = await panel(signedOut, {
      account_login_command: loginResult(0),
      account_register_command: loginResult(0),
    })
    if (tab === 'register') await chooseTab(wrapper, 'Create account')
    await fill(wrapper, fields)
    await submit(wrapper)
    expect(errorLine(wrapper)).toBe(message)
    const sent = host.calls.filter(
      (c) => c.cmd === 'account_login_command' || c.cmd === 'account_register_command',
    )
    expect(sent.map((c) => [c.cmd, c.args])).toEqual(call ? [call] : [])
  })

  it('shows the fields of each tab in order, with their autocomplete values and the hint', async () => {
    const { wrapper } = await panel()
    const inputs = () =>
      wrapper
        .findAll('.account-field input')
        .map((i) => [i.attributes('name'), i.attributes('type'), i.attributes('autocomplete')])
    expect(inputs()).toEqual([
      ['email', 'email', 'email'],
      ['password', 'password', 'current-password'],
    ])
    expect(wrapper.find('.account-hint').exists()).toBe(false)
    expect(wrapper.get('.account-submit').text()).toBe('Sign in')
    expect(wrapper.get('.account-link').text()).toBe('Forgot your password?')
    await chooseTab(wrapper, 'Create account')
    expect(inputs()).toEqual([
      ['name', 'text', 'name'],
      ['email', 'email', 'email'],
      ['password', 'password', 'new-password'],
      ['repeated', 'password', 'new-password'],
    ])
    expect(wrapper.get('.account-hint').text()).toBe(
      'At least 10 characters. A long phrase beats a short password with symbols in it.',
    )
    expect(wrapper.get('.account-submit').text()).toBe('Create account')
    expect(wrapper.find('.account-link').exists()).toBe(false)
    expect(wrapper.get('form').attributes('novalidate')).toBeUndefined()
  })

  it('the submit button submits the form; the tabs and the reset link are plain buttons', async () => {
    const { wrapper, host } = await panel(signedOut, { account_login_command: loginResult(0) })
    expect(wrapper.get('.account-submit').attributes('type')).toBeUndefined()
    expect(
      wrapper.findAll('.account-tabs__item, .account-link').map((b) => b.attributes('type')),
    ).toEqual(['button', 'button', 'button'])
    await fill(wrapper, { email: 'a@b.c', password: '0123456789' })
    await wrapper.get('.account-submit').trigger('click')
    await settle()
    expect(host.callsOf('account_login_command')).toHaveLength(1)
  })
})

describe('AccountPanel: sign-in and registration', () => {
  it.each([
    [3, 'Captures moved to your account: 3'],
    [0, 'olena@example.com'],
  ])(
    'a sign-in that moved %i uploads toasts %s, clears the passwords and shows the account',
    async (claimed, message) => {
      const { wrapper, toasts } = await panel(signedOut, {
        account_login_command: loginResult(claimed),
      })
      await fill(wrapper, { email: 'olena@example.com', password: '0123456789' })
      await submit(wrapper)
      expect(toasts()).toEqual([['Signed in', message, 'success']])
      expect(wrapper.find('form').exists()).toBe(false)
      expect(wrapper.get('.settings-row').text()).toBe('Olenaolena@example.comSign out')
      await wrapper.get('.account-sign-out').trigger('click')
      await settle()
      expect((wrapper.get('input[name="password"]').element as HTMLInputElement).value).toBe('')
      expect((wrapper.get('input[name="email"]').element as HTMLInputElement).value).toBe(
        'olena@example.com',
      )
    },
  )

  it('a refused sign-in shows the server text, toasts nothing and keeps every field', async () => {
    const { wrapper, toasts } = await panel(signedOut, {
      account_login_command: { reject: { code: 'server', detail: 'Wrong email or password' } },
    })
    await fill(wrapper, { email: 'a@b.c', password: '0123456789' })
    await submit(wrapper)
    expect(errorLine(wrapper)).toBe('Wrong email or password')
    expect(toasts()).toEqual([])
    const values = wrapper.findAll('input').map((i) => (i.element as HTMLInputElement).value)
    expect(values).toEqual(['a@b.c', '0123456789'])
  })

  it('a tab switch, also to the current tab, clears passwords and messages and keeps name and email', async () => {
    const { wrapper, account } = await panel()
    await chooseTab(wrapper, 'Create account')
    await fill(wrapper, { name: 'Ann', email: 'a@b.c', password: '123', repeated: '456' })
    await submit(wrapper)
    expect(errorLine(wrapper)).toBe('The password must be at least 10 characters')
    await chooseTab(wrapper, 'Create account')
    expect(errorLine(wrapper)).toBeNull()
    expect(wrapper.findAll('input').map((i) => (i.element as HTMLInputElement).value)).toEqual([
      'Ann',
      'a@b.c',
      '',
      '',
    ])
    account.error = 'Wrong email or password'
    await fill(wrapper, { password: 'typed' })
    await chooseTab(wrapper, 'Sign in')
    expect([account.error, errorLine(wrapper)]).toEqual([null, null])
    expect(wrapper.get('.account-tabs__item--active').text()).toBe('Sign in')
    expect(wrapper.findAll('input').map((i) => (i.element as HTMLInputElement).value)).toEqual([
      'a@b.c',
      '',
    ])
    await chooseTab(wrapper, 'Create account')
    expect((wrapper.get('input[name="name"]').element as HTMLInputElement).value).toBe('Ann')
  })

  it('while a command runs everything but the tabs is disabled', async () => {
    const { wrapper, host } = await panel(signedOut, { account_login_command: { pending: true } })
    await fill(wrapper, { email: 'a@b.c', password: '0123456789' })
    await submit(wrapper)
    const disabled = () =>
      wrapper
        .findAll('input, button')
        .map((e) => [
          e.classes()[0] ?? e.attributes('name'),
          e.attributes('disabled') !== undefined,
        ])
    expect(disabled()).toEqual([
      ['account-tabs__item', false],
      ['account-tabs__item', false],
      ['email', true],
      ['password', true],
      ['ui-button', true],
      ['account-link', true],
    ])
    await chooseTab(wrapper, 'Create account')
    expect(wrapper.get('.account-tabs__item--active').text()).toBe('Create account')
    host.settle('account_login_command', loginResult(0))
    await settle()
    expect(wrapper.find('form').exists()).toBe(false)
  })

  it('after a failed sign-in the password reached only the sign-in command and no console line', async () => {
    const lines: unknown[] = []
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void lines.push(args))
    }
    const secret = 'correct horse battery'
    const { wrapper, host } = await panel(signedOut, {
      account_login_command: { reject: { code: 'network', detail: '' } },
      account_forgot_password_command: { reject: { code: 'network', detail: '' } },
    })
    await fill(wrapper, { email: 'a@b.c', password: secret })
    await submit(wrapper)
    await wrapper.get('.account-link').trigger('click')
    await settle()
    const carrying = host.calls
      .filter((c) => JSON.stringify(c.args).includes(secret))
      .map((c) => c.cmd)
    expect(carrying).toEqual(['account_login_command'])
    expect(lines.filter((line) => JSON.stringify(line).includes(secret))).toEqual([])
    expect(errorLine(wrapper)).toBe(offlineText)
  })
})

describe('AccountPanel: the signed-in view', () => {
  it.each([
    [{ signedIn: true, account: olena }, true, true],
    [{ signedIn: true, account: { ...olena, emailVerified: true } }, true, false],
    [{ signedIn: false, account: olena }, false, false],
  ])('state %o: signed-in view %s, notice %s', async (state, shown, notice) => {
    const { wrapper } = await panel(state)
    expect(wrapper.find('.account-sign-out').exists()).toBe(shown)
    expect(wrapper.find('.account-notice').exists()).toBe(notice)
    if (notice)
      expect(wrapper.get('.account-notice').text()).toBe(
        'Confirm your emailWe sent a link. Without confirming it you cannot reset your password.Check again',
      )
  })

  it.each([
    [
      { resolve: null },
      ['Signed out', 'The token has been removed from this computer', 'info'],
      false,
    ],
    [
      { reject: { code: 'unknown', detail: 'token file is busy' } },
      ['Could not sign out', 'token file is busy', 'error'],
      true,
    ],
  ] as const)('sign-out answered %o toasts %o', async (answer, toast, stays) => {
    const { wrapper, toasts } = await panel(signedIn, { account_logout_command: answer })
    await wrapper.get('.account-sign-out').trigger('click')
    await settle()
    expect(toasts()).toEqual([toast])
    expect(wrapper.find('.account-sign-out').exists()).toBe(stays)
  })

  it.each([
    [
      'verified',
      { resolve: { ...olena, emailVerified: true } },
      [['Email confirmed', 'olena@example.com', 'success']],
      true,
      null,
    ],
    [
      'still unverified',
      { resolve: olena },
      [['Still unconfirmed', 'Open the link in the mail and check again', 'info']],
      true,
      null,
    ],
    ['offline', { reject: { code: 'network', detail: '' } }, [], true, null],
    [
      'a refused token',
      { reject: { code: 'session-expired', detail: '401' } },
      [],
      false,
      expiredText,
    ],
  ] as const)('"Check again" %s', async (_, answer, toastList, staysSignedIn, line) => {
    const { wrapper, host, toasts } = await panel(signedIn, { account_refresh_command: answer })
    if (!staysSignedIn)
      host.answer('account_state_command', { resolve: { signedIn: false, account: olena } })
    await wrapper.get('.account-recheck').trigger('click')
    await settle()
    expect(toasts()).toEqual(toastList)
    expect(wrapper.find('.account-sign-out').exists()).toBe(staysSignedIn)
    if (!staysSignedIn) {
      expect(errorLine(wrapper)).toBe(line)
      expect((wrapper.get('input[name="email"]').element as HTMLInputElement).value).toBe(
        'olena@example.com',
      )
    }
  })

  it('its buttons are disabled while a command runs', async () => {
    const { wrapper } = await panel(signedIn, { account_refresh_command: { pending: true } })
    await wrapper.get('.account-recheck').trigger('click')
    expect(wrapper.findAll('button').map((b) => b.attributes('disabled') !== undefined)).toEqual([
      true,
      true,
    ])
  })
})

describe('AccountPanel: reset mail and pre-fill', () => {
  it('"Forgot your password?" with an empty email sends nothing', async () => {
    const { wrapper, host, toasts } = await panel()
    await fill(wrapper, { email: '   ' })
    await wrapper.get('.account-link').trigger('click')
    await settle()
    expect(errorLine(wrapper)).toBe('Enter your email')
    expect(host.callsOf('account_forgot_password_command')).toEqual([])
    expect(toasts()).toEqual([])
  })

  it.each([
    [
      { resolve: null },
      ['Mail sent', 'If that address is registered, a reset link is on its way', 'info'],
      null,
    ],
    [
      { reject: { code: 'network', detail: '' } },
      ['Could not send the mail', offlineText, 'error'],
      offlineText,
    ],
  ] as const)('a reset request answered %o toasts %o', async (answer, toast, line) => {
    const { wrapper, host, toasts } = await panel(signedOut, {
      account_forgot_password_command: answer,
    })
    await fill(wrapper, { email: ' a@b.c ' })
    await wrapper.get('.account-link').trigger('click')
    await settle()
    expect(host.callsOf('account_forgot_password_command').map((c) => c.args)).toEqual([
      { email: 'a@b.c' },
    ])
    expect(toasts()).toEqual([toast])
    expect(errorLine(wrapper)).toBe(line)
  })

  it('a reset request leaves an earlier check message in place', async () => {
    const { wrapper, toasts } = await panel(signedOut, {
      account_forgot_password_command: { reject: { code: 'network', detail: '' } },
    })
    await fill(wrapper, { email: 'a@b.c', password: 'short' })
    await submit(wrapper)
    await wrapper.get('.account-link').trigger('click')
    await settle()
    expect(toasts()).toEqual([['Could not send the mail', offlineText, 'error']])
    expect(errorLine(wrapper)).toBe('The password must be at least 10 characters')
  })

  it('fills the email with the last address, but never over one typed while the state was loading', async () => {
    const first = await panel({ signedIn: false, account: olena })
    expect((first.wrapper.get('input[name="email"]').element as HTMLInputElement).value).toBe(
      'olena@example.com',
    )
    first.wrapper.unmount()

    const { host, pinia } = freshPage({ answers: { account_state_command: { pending: true } } })
    const wrapper = mountWith(AccountPanel, pinia)
    await settle()
    await fill(wrapper, { email: 'typed@example.com' })
    host.settle('account_state_command', { resolve: { signedIn: false, account: olena } })
    await settle()
    expect((wrapper.get('input[name="email"]').element as HTMLInputElement).value).toBe(
      'typed@example.com',
    )
  })

  it('a failed state load shows its text in the sign-in view', async () => {
    const { wrapper } = await panel(undefined, {
      account_state_command: { reject: { code: 'network', detail: '' } },
    })
    expect(errorLine(wrapper)).toBe(offlineText)
    expect(wrapper.find('form').exists()).toBe(true)
  })

  it('loads the state once for the page, not at every mount', async () => {
    const { host, wrapper, pinia } = await panel()
    wrapper.unmount()
    mountWith(AccountPanel, pinia)
    await settle()
    expect(host.callsOf('account_state_command')).toHaveLength(1)
  })
})
