import { describe, expect, it, afterEach } from 'vitest'
import { baseCompile } from '@intlify/message-compiler'
import {
  applyLocale,
  i18n,
  isSupportedLocale,
  messages,
  slavicPluralRule,
  supportedLocales,
} from './index'
import { describeError, errorMessageKey, isAppError } from './errors'

type Tree = { [key: string]: string | Tree }

function leaves(tree: Tree, prefix = ''): Array<[string, string]> {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string'
      ? [[prefix + key, value] as [string, string]]
      : leaves(value, `${prefix}${key}.`),
  )
}

const t = i18n.global.t as unknown as (key: string, ...rest: unknown[]) => string

afterEach(() => applyLocale('ru'))

describe('slavicPluralRule', () => {
  it.each([
    [0, 2],
    [1, 0],
    [2, 1],
    [4, 1],
    [5, 2],
    [11, 2],
    [12, 2],
    [14, 2],
    [21, 0],
    [22, 1],
    [25, 2],
    [101, 0],
    [104, 1],
    [111, 2],
    [112, 2],
    [114, 2],
    [-21, 0],
    [21.7, 0],
  ])('%d takes form %d', (n, form) => {
    expect(slavicPluralRule(n)).toBe(form)
  })
})

describe('plurals through the instance', () => {
  it.each([
    ['ru', 1, '1 файл'],
    ['ru', 21, '21 файл'],
    ['ru', 2, '2 файла'],
    ['ru', 22, '22 файла'],
    ['ru', 5, '5 файлов'],
    ['ru', 11, '11 файлов'],
    ['ru', 12, '12 файлов'],
    ['ru', 0, '0 файлов'],
    ['uk', 3, '3 файли'],
    ['uk', 111, '111 файлів'],
    ['en', 1, '1 file'],
    ['en', 0, '0 files'],
    ['en', 2, '2 files'],
  ] as const)('%s history.files %d → %s', (locale, n, text) => {
    applyLocale(locale)
    expect(t('history.files', n)).toBe(text)
  })

  it('fills named values without plural forms', () => {
    applyLocale('en')
    expect(t('history.selected', { count: 3 })).toBe('Selected: 3')
    expect(t('history.showMore', 7)).toBe('Show 7 more')
  })

  it('falls back to English and then to the key itself', () => {
    applyLocale('ru')
    expect(t('nav.editor')).toBe('Редактор')
    expect(t('no.such.key')).toBe('no.such.key')
  })
})

describe('message tables', () => {
  const enKeys = leaves(messages.en as unknown as Tree).map(([key]) => key)

  it('hold the same 265 keys in the same order', () => {
    expect(enKeys).toHaveLength(265)
    expect(leaves(messages.ru as unknown as Tree).map(([key]) => key)).toEqual(enKeys)
    expect(leaves(messages.uk as unknown as Tree).map(([key]) => key)).toEqual(enKeys)
  })

  it('compile without errors and render in every locale', () => {
    const named = {
      count: 2,
      path: '/tmp/x',
      detail: 'd',
      version: '1.2.3',
      shortcut: 'Ctrl+A',
      handle: 'nw',
    }
    for (const locale of supportedLocales) {
      applyLocale(locale)
      for (const [key, text] of leaves(messages[locale] as unknown as Tree)) {
        const errors: unknown[] = []
        baseCompile(text, { onError: (error) => errors.push(error) })
        expect(errors, `${locale} ${key}`).toEqual([])
        const rendered = t(key, named)
        expect(rendered, `${locale} ${key}`).not.toMatch(/[{}]/)
        expect(rendered.length, `${locale} ${key}`).toBeGreaterThan(0)
      }
    }
  })

  it('give each Russian and Ukrainian plural message three forms and English two', () => {
    const plural = [
      'history.files',
      'history.showMore',
      'history.confirmDelete',
      'history.bulkDeleted',
      'history.bulkFailed',
    ]
    for (const locale of supportedLocales) {
      const table = Object.fromEntries(leaves(messages[locale] as unknown as Tree))
      for (const key of plural)
        expect(table[key].split(' | '), `${locale} ${key}`).toHaveLength(locale === 'en' ? 2 : 3)
      const withBars = Object.keys(table).filter((key) => table[key].includes('|'))
      expect(withBars).toEqual(plural)
    }
  })

  it('quote the English texts exactly', () => {
    const table = Object.fromEntries(leaves(messages.en as unknown as Tree))
    expect(table['errors.fileWrite']).toBe(
      'Could not write {path}. The drive may be full, or writing there may not be allowed.',
    )
    expect(table['settings.defaultFolderSystem']).toBe('System Pictures/Kestrova folder')
    expect(table['video.selectHint']).toBe(
      'Select an area to record · Enter for the whole screen · Esc to cancel',
    )
    expect(table['history.bulkFailed']).toBe(
      'Could not delete {count} screenshot | Could not delete {count} screenshots',
    )
    expect(table['settings.saveLocallyNeedsKeep']).toBe(
      'Turn on «Keep screenshots on this computer» under Storage',
    )
    expect(table['settings.keepLocal']).toBe('Keep screenshots on this computer')
  })

  it('quote the account and feedback texts exactly', () => {
    const table = Object.fromEntries(leaves(messages.en as unknown as Tree))
    const quoted: Record<string, string> = {
      'settings.account.title': 'Account',
      'settings.account.signIn': 'Sign in',
      'settings.account.signUp': 'Create account',
      'settings.account.repeat': 'Repeat the password',
      'settings.account.passwordRule':
        'At least {count} characters. A long phrase beats a short password with symbols in it.',
      'settings.account.claimed': 'Captures moved to your account: {count}',
      'settings.account.signedOutNote': 'The token has been removed from this computer',
      'settings.account.unverifiedNote':
        'We sent a link. Without confirming it you cannot reset your password.',
      'settings.account.resetSentNote': 'If that address is registered, a reset link is on its way',
      'settings.account.errors.passwordShort': 'The password must be at least {count} characters',
      'settings.feedback.guideTitle': 'Guide',
      'settings.feedback.guide': 'How to use Kestrova',
      'settings.feedback.guideNote': 'Shortcuts, the editor, video, the cloud and links',
      'settings.feedback.openGuide': 'Open on the site',
      'settings.feedback.message': 'What happened',
      'settings.feedback.email': 'Email for a reply (optional)',
      'settings.feedback.attachLogNote':
        'File paths, links and errors — not the screenshots themselves. Usually the key to finding the cause',
      'settings.feedback.sending': 'Sending…',
      'settings.feedback.sent': 'Thank you, the message was sent',
    }
    for (const [key, text] of Object.entries(quoted)) expect(table[key], key).toBe(text)
  })

  it('have a message for every error code', () => {
    const codes = [
      'folder-create',
      'file-write',
      'file-missing',
      'no-free-name',
      'png-encode',
      'pictures-folder',
      'settings-read',
      'settings-write',
      'autostart',
      'clipboard',
      'reveal',
      'not-in-index',
      'screen-capture',
      'window-capture',
      'network',
      'server',
      'server-unavailable',
      'session-expired',
      'quota-exceeded',
      'daily-limit',
      'video-record',
      'unknown',
      'update-check',
      'update-install',
    ]
    const errorKeys = enKeys.filter((key) => key.startsWith('errors.'))
    expect(codes.map(errorMessageKey)).toEqual(errorKeys)
  })
})

describe('locales', () => {
  it('accepts exactly the three locales', () => {
    expect(supportedLocales).toEqual(['ru', 'uk', 'en'])
    for (const value of ['ru', 'uk', 'en']) expect(isSupportedLocale(value)).toBe(true)
    for (const value of ['de', 'RU', '', null, 1]) expect(isSupportedLocale(value)).toBe(false)
  })
})

describe('describeError', () => {
  it.each([
    [
      { code: 'file-write', path: '/home/u/Pictures', detail: 'x' },
      'Could not write /home/u/Pictures. The drive may be full, or writing there may not be allowed.',
    ],
    [{ code: 'server', detail: 'Quota reset at midnight' }, 'Quota reset at midnight'],
    [{ code: 'settings-read', detail: 'bad json' }, 'Could not read the settings from .'],
    [{ code: 'brand-new-code', detail: 'the detail' }, 'the detail'],
    [{ code: 'file-write', path: null, detail: 'x' }, '[object Object]'],
    [new Error('boom'), 'boom'],
    ['no active region capture', 'no active region capture'],
    [42, '42'],
  ])('%o → %s', (failure, text) => {
    applyLocale('en')
    expect(describeError(failure)).toBe(text)
  })

  it('uses the locale of the moment', () => {
    applyLocale('ru')
    expect(describeError({ code: 'session-expired', detail: '' })).toBe(
      'Сеанс истёк. Войдите снова.',
    )
  })

  it('isAppError refuses a null path and non-text fields', () => {
    expect(isAppError({ code: 'a', detail: 'b' })).toBe(true)
    expect(isAppError({ code: 'a', detail: 'b', path: '/p', extra: 1 })).toBe(true)
    expect(isAppError({ code: 'a', detail: 'b', path: null })).toBe(false)
    expect(isAppError({ code: 1, detail: 'b' })).toBe(false)
    expect(isAppError({ code: 'a' })).toBe(false)
    expect(isAppError(null)).toBe(false)
    expect(isAppError('a')).toBe(false)
  })

  it('errorMessageKey converts kebab case', () => {
    expect(errorMessageKey('folder-create')).toBe('errors.folderCreate')
    expect(errorMessageKey('not-in-index')).toBe('errors.notInIndex')
    expect(errorMessageKey('unknown')).toBe('errors.unknown')
    expect(errorMessageKey('a-1-b')).toBe('errors.a1B')
  })
})
