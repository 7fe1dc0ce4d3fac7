import { afterEach, describe, expect, it, vi } from 'vitest'
import { applyLocale, i18n } from '../i18n'
import { hasVideoFrameKey, isSecondaryMode, pageMode } from '../pageMode'
import { FakeHost } from '../testing/fakeHost'
import { startPage } from './bootstrap'
import { settle } from '../testing/mountWith'

afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
  document.documentElement.className = ''
  applyLocale('ru')
  history.replaceState(null, '', '/index.html')
})

describe('page modes', () => {
  it.each([
    ['?overlay', 'overlay'],
    ['?overlay=0', 'overlay'],
    ['?overlay=1&video-frame=1', 'overlay'],
    ['?video-bar=1', 'video-bar'],
    ['?video-frame=1', 'video-frame'],
    ['?video-bar=1&overlay=1', 'overlay'],
    ['', 'main'],
    ['?other=1', 'main'],
  ])('%s → %s', (search, mode) => {
    expect(pageMode(search)).toBe(mode)
    expect(isSecondaryMode(pageMode(search))).toBe(mode !== 'main')
  })

  it('notices the frame key whatever mode wins', () => {
    expect(hasVideoFrameKey('?overlay=1&video-frame=1')).toBe(true)
    expect(hasVideoFrameKey('?overlay=1')).toBe(false)
  })
})

function host(answers: ConstructorParameters<typeof FakeHost>[0] = {}) {
  return new FakeHost(answers).install(window as never)
}

function mountPoint(): HTMLElement {
  const element = document.createElement('div')
  element.id = 'app'
  document.body.append(element)
  return element
}

describe('start-up', () => {
  it('the frame mode calls nothing and shows only the frame element', async () => {
    const fake = host({ windowLabel: 'video-frame' })
    history.replaceState(null, '', '/index.html?video-frame=1')
    const root = mountPoint()
    const page = startPage('?video-frame=1', root)
    await page.bootstrapped
    expect(fake.calls).toEqual([])
    expect(fake.listened).toEqual([])
    expect(root.innerHTML).toBe('<div class="video-frame"></div>')
    expect(document.documentElement.classList.contains('video-frame-page')).toBe(true)
    page.app.unmount()
  })

  it('the main window loads the settings before mounting and wires events at once', async () => {
    const fake = host({ answers: { get_capture_settings_command: { pending: true } } })
    const root = mountPoint()
    const page = startPage('', root)
    await settle()
    expect(root.innerHTML).toBe('')
    expect(fake.listened.length).toBe(10)
    fake.settle('get_capture_settings_command', { resolve: { locale: 'uk' } })
    await page.bootstrapped
    expect(i18n.global.locale.value).toBe('uk')
    expect(root.querySelector('.app-shell')).not.toBeNull()
    expect(fake.calls.map((c) => c.cmd).slice(0, 2)).toEqual([
      'get_capture_settings_command',
      'get_hotkey_statuses',
    ])
    page.app.unmount()
  })

  it('a failed settings load is logged and the page mounts in Russian with defaults', async () => {
    const failure = { code: 'settings-read', path: '/s.json', detail: 'bad' }
    host({ answers: { get_capture_settings_command: { reject: failure } } })
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const root = mountPoint()
    const page = startPage('', root)
    await page.bootstrapped
    expect(error).toHaveBeenCalledWith('[Kestrova Settings] initialization failed', failure)
    expect(i18n.global.locale.value).toBe('ru')
    expect(root.querySelector('.app-shell')).not.toBeNull()
    page.app.unmount()
  })

  it('a failed registration is logged and the page still mounts', async () => {
    host({ failListen: ['kestrova://hotkey-status'] })
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const root = mountPoint()
    const page = startPage('', root)
    await page.bootstrapped
    await page.wired
    expect(error).toHaveBeenCalledWith(
      '[Kestrova Native] event initialization failed',
      'cannot listen to kestrova://hotkey-status',
    )
    expect(root.querySelector('.app-shell')).not.toBeNull()
    page.app.unmount()
  })

  it('the recording bar loads its settings, then mounts the bar; no main-window events are wired', async () => {
    const fake = host({
      windowLabel: 'video-bar',
      answers: { get_capture_settings_command: { resolve: { locale: 'en' } } },
    })
    const root = mountPoint()
    history.replaceState(null, '', '/index.html?video-bar=1')
    const page = startPage('?video-bar=1', root)
    await page.bootstrapped
    await settle()
    expect(fake.calls.map((c) => c.cmd)).toEqual([
      'get_capture_settings_command',
      'resolved_save_directory_command',
      'video_status_command',
    ])
    expect(fake.listened).toEqual(['kestrova://video-started'])
    expect(root.querySelector('.video-bar__time')?.textContent).toBe('Preparing…')
    expect(page.wired).toBeNull()
    page.app.unmount()
  })
})
