import { afterEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { applyLocale, type AppLocale } from '../i18n'
import type { Answer } from '../testing/fakeHost'
import { freshPage, mountWith, settle } from '../testing/mountWith'
import { useToastStore } from '../stores/toast'
import FeedbackPanel from './FeedbackPanel.vue'
import { guideHost, guideUrl } from './guide'

afterEach(() => {
  document.body.innerHTML = ''
  applyLocale('ru')
  vi.restoreAllMocks()
})

const lastAccount = {
  signedIn: false,
  account: { name: 'Olena', email: 'olena@example.com', emailVerified: true },
}

async function panel(answers: Record<string, Answer> = {}, locale: AppLocale = 'en') {
  const { host, pinia } = freshPage({
    answers: { account_state_command: { resolve: lastAccount }, ...answers },
  })
  applyLocale(locale)
  const wrapper = mountWith(FeedbackPanel, pinia)
  await settle()
  return { host, pinia, wrapper }
}

const field = (wrapper: VueWrapper, name: string) =>
  wrapper.get(`[name="${name}"]`).element as HTMLInputElement
const sendButton = (wrapper: VueWrapper) => wrapper.get('.feedback-send')
const canSend = (wrapper: VueWrapper) => sendButton(wrapper).attributes('disabled') === undefined

async function send(wrapper: VueWrapper): Promise<void> {
  await wrapper.get('form').trigger('submit')
  await settle()
}

describe('FeedbackPanel: the form', () => {
  it('holds the note, the 6-row message, the optional address and the log switch, on by default', async () => {
    const { wrapper } = await panel()
    const message = wrapper.get('textarea')
    expect([
      message.attributes('rows'),
      message.attributes('maxlength'),
      message.attributes('placeholder'),
    ]).toEqual(['6', '5000', 'What you did, what you expected and what you got'])
    const email = wrapper.get('input[name="email"]')
    expect([
      email.attributes('type'),
      email.attributes('maxlength'),
      email.attributes('autocomplete'),
    ]).toEqual(['email', '190', 'email'])
    expect(wrapper.get('.settings-choice.feedback-log').text()).toContain('Attach the app log')
    expect(field(wrapper, 'attachLog').checked).toBe(true)
    expect(sendButton(wrapper).attributes('type')).toBe('submit')
    expect(wrapper.find('.feedback-sent').exists()).toBe(false)
    expect(wrapper.get('form').attributes('novalidate')).toBeUndefined()
  })

  it.each([
    ['', false],
    ['  ab  ', false],
    ['abc', true],
    ['  a c  ', true],
  ])('the message %j can be sent: %s', async (text, allowed) => {
    const { wrapper, host } = await panel()
    await wrapper.get('textarea').setValue(text)
    expect(canSend(wrapper)).toBe(allowed)
    await send(wrapper)
    expect(host.callsOf('send_feedback_command')).toHaveLength(allowed ? 1 : 0)
  })

  it.each([
    ['   ', null],
    [' me@example.com ', 'me@example.com'],
  ])('sends the trimmed message, the address %j as %j and the switch', async (address, sent) => {
    const { wrapper, host } = await panel()
    await wrapper.get('textarea').setValue('  The editor froze  ')
    await wrapper.get('input[name="email"]').setValue(address)
    await wrapper.get('input[name="attachLog"]').setValue(false)
    await send(wrapper)
    expect(host.callsOf('send_feedback_command').map((c) => c.args)).toEqual([
      { message: 'The editor froze', email: sent, attachLog: false },
    ])
  })

  it('while sending the button reads "Sending…" and is disabled; success clears only the message', async () => {
    const { wrapper, host } = await panel({ send_feedback_command: { pending: true } })
    await wrapper.get('textarea').setValue('The editor froze')
    await wrapper.get('input[name="attachLog"]').setValue(false)
    await send(wrapper)
    expect([sendButton(wrapper).text(), canSend(wrapper)]).toEqual(['Sending…', false])
    await send(wrapper)
    expect(host.callsOf('send_feedback_command')).toHaveLength(1)
    host.settle('send_feedback_command', { resolve: null })
    await settle()
    expect(wrapper.get('.feedback-sent').text()).toBe('Thank you, the message was sent')
    expect([
      field(wrapper, 'message').value,
      field(wrapper, 'email').value,
      field(wrapper, 'attachLog').checked,
    ]).toEqual(['', 'olena@example.com', false])
    expect([sendButton(wrapper).text(), canSend(wrapper)]).toEqual(['Send', false])
    expect(useToastStore().items).toEqual([])
  })

  it('the thank-you note goes when the message is edited, not when the address or the switch change', async () => {
    const { wrapper } = await panel()
    await wrapper.get('textarea').setValue('The editor froze')
    await send(wrapper)
    await wrapper.get('input[name="email"]').setValue('other@example.com')
    await wrapper.get('input[name="attachLog"]').setValue(false)
    expect(wrapper.find('.feedback-sent').exists()).toBe(true)
    await wrapper.get('textarea').setValue('x')
    expect(wrapper.find('.feedback-sent').exists()).toBe(false)
  })

  it('a message edited while its report was on the way stays after the success', async () => {
    const { wrapper, host } = await panel({ send_feedback_command: { pending: true } })
    await wrapper.get('textarea').setValue('First report')
    await send(wrapper)
    await wrapper.get('textarea').setValue('First report, and one more thing')
    host.settle('send_feedback_command', { resolve: null })
    await settle()
    expect(field(wrapper, 'message').value).toBe('First report, and one more thing')
  })

  it('a failure shows its text, keeps every field and toasts nothing; the report reaches no console line', async () => {
    const lines: unknown[] = []
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void lines.push(args))
    }
    const report = 'My private report text'
    const { wrapper, host } = await panel({
      send_feedback_command: { reject: { code: 'network', detail: 'offline' } },
    })
    await wrapper.get('textarea').setValue(report)
    await wrapper.get('input[name="attachLog"]').setValue(false)
    await send(wrapper)
    expect(wrapper.get('.account-error').text()).toBe(
      'Cannot reach the Kestrova server. Check your internet connection.',
    )
    expect([
      field(wrapper, 'message').value,
      field(wrapper, 'email').value,
      field(wrapper, 'attachLog').checked,
    ]).toEqual([report, 'olena@example.com', false])
    expect(wrapper.find('.feedback-sent').exists()).toBe(false)
    expect(useToastStore().items).toEqual([])
    host.answer('send_feedback_command', { pending: true })
    await send(wrapper)
    expect(wrapper.find('.account-error').exists()).toBe(false)
    expect(
      host.calls.filter((c) => JSON.stringify(c.args).includes(report)).map((c) => c.cmd),
    ).toEqual(['send_feedback_command', 'send_feedback_command'])
    expect(lines.filter((line) => JSON.stringify(line).includes(report))).toEqual([])
  })
})

describe('FeedbackPanel: mount and the guide', () => {
  it.each([
    ['uk', `https://${guideHost}/help`],
    ['ru', `https://${guideHost}/ru/help`],
    ['en', `https://${guideHost}/en/help`],
  ] as const)('opens the guide for %s at %s', async (locale, url) => {
    const { wrapper, host } = await panel({}, locale)
    await wrapper.get('.feedback-open-guide').trigger('click')
    expect(host.callsOf('plugin:opener|open_url').map((c) => c.args)).toEqual([{ url }])
  })

  it("builds the guide address on the given host; the build default is the maker's site", () => {
    expect(guideUrl('ru', 'guide.example')).toBe('https://guide.example/ru/help')
    expect(guideHost).toBe(process.env.KESTROVA_GUIDE_HOST || 'kestrova.app')
  })

  it('a guide that cannot be opened is not reported', async () => {
    const { wrapper } = await panel({ 'plugin:opener|open_url': { reject: 'no browser' } })
    await wrapper.get('.feedback-open-guide').trigger('click')
    await settle()
    expect(wrapper.find('.account-error').exists()).toBe(false)
    expect(useToastStore().items).toEqual([])
  })

  it('the log switch is on again at every mount, and the account is loaded only once', async () => {
    const { wrapper, pinia, host } = await panel()
    await wrapper.get('input[name="attachLog"]').setValue(false)
    wrapper.unmount()
    const again = mountWith(FeedbackPanel, pinia)
    await settle()
    expect(field(again, 'attachLog').checked).toBe(true)
    expect(field(again, 'email').value).toBe('olena@example.com')
    expect(host.callsOf('account_state_command')).toHaveLength(1)
  })

  it.each([
    ['a failed account load', { reject: { code: 'network', detail: '' } }, ''],
    ['no account ever', { resolve: { signedIn: false, account: null } }, ''],
  ] as const)('%s leaves the address empty', async (_, answer, address) => {
    const { wrapper } = await panel({ account_state_command: answer })
    expect(field(wrapper, 'email').value).toBe(address)
    expect(wrapper.find('.account-error').exists()).toBe(false)
  })

  it('an address typed while the account was loading stays', async () => {
    const { host, wrapper } = await panel({ account_state_command: { pending: true } })
    await wrapper.get('input[name="email"]').setValue('typed@example.com')
    host.settle('account_state_command', { resolve: lastAccount })
    await settle()
    expect(field(wrapper, 'email').value).toBe('typed@example.com')
  })
})
