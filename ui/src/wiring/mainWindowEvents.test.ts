import { afterEach, describe, expect, it, vi } from 'vitest'
import { applyLocale } from '../i18n'
import { freshPage } from '../testing/mountWith'
import { useCaptureStore } from '../stores/capture'
import { useHistoryStore } from '../stores/history'
import { useHotkeysStore } from '../stores/hotkeys'
import { useNavigationStore } from '../stores/navigation'
import { useSettingsStore } from '../stores/settings'
import { useToastStore } from '../stores/toast'
import { useUpdatesStore } from '../stores/updates'
import names from '../testing/hostNames.json'
import { wireMainWindowEvents } from './mainWindowEvents'
import type { FakeHostOptions } from '../testing/fakeHost'

afterEach(() => {
  vi.restoreAllMocks()
  applyLocale('ru')
})

const order = [
  'kestrova://hotkey-status',
  'kestrova://capture-completed',
  'kestrova://capture-uploaded',
  'kestrova://capture-error',
  'kestrova://update-available',
  'kestrova://video-saved',
  'kestrova://video-uploading',
  'kestrova://upload-progress',
  'kestrova://navigate-history',
  'kestrova://navigate-settings',
]

const capture = {
  id: 'c1',
  filePath: '/cache/captures/c1.png',
  width: 1920,
  height: 1080,
  scaleFactor: 1,
  monitorId: 'm0',
  createdAt: '2026-12-16T05:00:00.000+00:00',
  afterAction: 'open-editor',
}

async function wired(options: FakeHostOptions = {}) {
  const { host } = freshPage({
    ...options,
    answers: { get_hotkey_statuses: { resolve: [] }, ...options.answers },
  })
  const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
  const stores = {
    toasts: useToastStore(),
    hotkeys: useHotkeysStore(),
    capture: useCaptureStore(),
    navigation: useNavigationStore(),
  }
  const done = wireMainWindowEvents(
    stores.toasts,
    stores.hotkeys,
    stores.capture,
    stores.navigation,
  )
  return {
    host,
    error,
    stores,
    done,
    toasts: () => stores.toasts.items.map((t) => [t.title, t.message, t.variant]),
  }
}

describe('registration', () => {
  it('registers the ten listeners in order, then pulls the statuses', async () => {
    const { host, done } = await wired()
    await done
    expect(host.listened).toEqual(order)
    expect(host.calls.map((c) => c.cmd)).toEqual(['get_hotkey_statuses'])
    expect(order.every((event) => names.events.includes(event))).toBe(true)
  })

  it('stops at the first failed registration', async () => {
    const { host, done } = await wired({ failListen: ['kestrova://capture-error'] })
    await expect(done).rejects.toBe('cannot listen to kestrova://capture-error')
    expect(host.listened).toEqual(order.slice(0, 4))
    expect(host.calls).toEqual([])
  })
})

describe('initial statuses', () => {
  it('applies the valid items, logs the bad ones and toasts conflicts', async () => {
    const { done, error, stores, toasts } = await wired({
      answers: {
        get_hotkey_statuses: {
          resolve: [
            {
              action: 'capture-area',
              shortcut: 'PrintScreen',
              status: 'registered',
              message: null,
            },
            { action: 'nope', shortcut: 'X', status: 'registered', message: null },
            {
              action: 'capture-window',
              shortcut: 'Alt+PrintScreen',
              status: 'conflict',
              message: null,
            },
          ],
        },
      },
    })
    await done
    expect(stores.hotkeys.bindings.map((b) => b.status)).toEqual([
      'registered',
      'pending',
      'conflict',
      'pending',
    ])
    expect(error).toHaveBeenCalledWith(
      '[Kestrova Native] invalid initial hotkey payload',
      expect.objectContaining({ action: 'nope' }),
    )
    expect(toasts()).toEqual([
      [
        'Сочетание клавиш недоступно',
        'Alt + PrintScreen занято другой программой: освободите его в настройках клавиатуры рабочего стола или выберите другое сочетание',
        'warning',
      ],
    ])
  })

  it.each([
    [{ resolve: { statuses: [] } }, new Error('expected an array')],
    [{ reject: 'Command get_hotkey_statuses not found' }, 'Command get_hotkey_statuses not found'],
  ])('logs a failed or malformed answer and still resolves (%o)', async (answer, logged) => {
    const { done, error, stores } = await wired({ answers: { get_hotkey_statuses: answer } })
    await expect(done).resolves.toBeUndefined()
    expect(error).toHaveBeenCalledWith(
      '[Kestrova Native] initial hotkey status request failed',
      logged,
    )
    expect(stores.hotkeys.bindings.every((b) => b.status === 'pending')).toBe(true)
  })
})

describe('reactions', () => {
  it('a completed capture opens the editor with a toast of its size', async () => {
    const { host, done, stores, toasts } = await wired()
    await done
    stores.navigation.setView('history')
    host.emit('kestrova://capture-completed', capture)
    expect(stores.capture.currentCapture).toEqual(capture)
    expect(stores.navigation.activeView).toBe('editor')
    expect(toasts()).toEqual([['Снимок сохранён', '1920 × 1080', 'success']])
  })

  it('notifications off: the capture still opens, but neither capture toast shows; errors still do', async () => {
    const { host, done, stores, toasts } = await wired()
    await done
    useSettingsStore().capture.notificationsEnabled = false
    host.emit('kestrova://capture-completed', capture)
    host.emit('kestrova://capture-uploaded', {
      id: 'u',
      shareUrl: 's',
      directUrl: null,
      copiedUrl: 'https://x/s',
      expiresAt: null,
    })
    expect(stores.capture.currentCapture).toEqual(capture)
    expect(toasts()).toEqual([])
    host.emit('kestrova://capture-error', { code: 'session-expired', detail: '' })
    expect(toasts()).toHaveLength(1)
  })

  it('an upload toasts the copied link', async () => {
    const { host, done, toasts } = await wired()
    await done
    applyLocale('en')
    host.emit('kestrova://capture-uploaded', {
      id: 'u',
      shareUrl: 's',
      directUrl: 'd',
      copiedUrl: 'https://x/d',
      expiresAt: null,
    })
    expect(toasts()).toEqual([['Link copied', 'https://x/d', 'success']])
  })

  it.each([
    [
      { code: 'session-expired', detail: '' },
      'Screenshot saved to History, but not uploaded',
      'Your session has expired. Please sign in again.',
    ],
    [
      { code: 'file-write', path: '/p/a.png', detail: '' },
      'Could not capture screenshot',
      'Could not write /p/a.png. The drive may be full, or writing there may not be allowed.',
    ],
    [
      { code: 'quota-exceeded', detail: '' },
      'Screenshot saved to History, but not uploaded',
      'Your cloud storage is full, so nothing more can be uploaded.',
    ],
    [
      { code: 'screen-capture', detail: 'XShmGetImage failed' },
      'Could not capture screenshot',
      'The system did not hand over the screen image.',
    ],
  ])('a capture error %o is titled by its code', async (payload, title, message) => {
    const { host, done, toasts } = await wired()
    await done
    applyLocale('en')
    host.emit('kestrova://capture-error', payload)
    expect(toasts()).toEqual([[title, message, 'error']])
  })

  it('an update, a saved video, a video upload, progress and navigation', async () => {
    const { host, done, stores, toasts } = await wired()
    await done
    applyLocale('en')
    host.emit('kestrova://update-available', { version: '0.2.0', notes: null })
    host.emit('kestrova://video-saved', { path: '/v/rec.mp4', seconds: 3, bytes: 10 })
    host.emit('kestrova://video-uploading', null)
    host.emit('kestrova://upload-progress', { id: 'v1', sent: 5, total: 10 })
    expect(useUpdatesStore().available).toEqual({ version: '0.2.0', notes: null })
    expect(useUpdatesStore().checked).toBe(true)
    expect(useHistoryStore().progress).toEqual({ v1: 0.5 })
    expect(toasts()).toEqual([
      ['Version 0.2.0 is available', 'Install it from Settings, General', 'info'],
      ['Video saved', '/v/rec.mp4', 'success'],
      ['Uploading…', 'The link is copied when the video has finished uploading', 'info'],
    ])
    host.emit('kestrova://navigate-settings', null)
    expect(stores.navigation.activeView).toBe('settings')
    host.emit('kestrova://navigate-history', null)
    expect(stores.navigation.activeView).toBe('history')
  })

  it('a conflict status toasts the key source failure when it has one', async () => {
    const { host, done, stores, toasts } = await wired()
    await done
    host.emit('kestrova://hotkey-status', {
      action: 'record-video',
      shortcut: 'Shift+PrintScreen',
      status: 'conflict',
      message: 'XOpenDisplay returned null (display )',
    })
    host.emit('kestrova://hotkey-status', {
      action: 'capture-area',
      shortcut: 'PrintScreen',
      status: 'registered',
      message: null,
    })
    host.emit('kestrova://hotkey-status', {
      action: 'capture-screen',
      shortcut: '',
      status: 'disabled',
      message: null,
    })
    expect(stores.hotkeys.bindings.map((b) => b.status)).toEqual([
      'registered',
      'disabled',
      'pending',
      'conflict',
    ])
    expect(toasts()).toEqual([
      ['Сочетание клавиш недоступно', 'XOpenDisplay returned null (display )', 'warning'],
    ])
  })

  it.each([
    [
      'kestrova://hotkey-status',
      { action: 'print', shortcut: 'X', status: 'registered', message: null },
      '[Kestrova Native] invalid hotkey status payload',
    ],
    [
      'kestrova://hotkey-status',
      { action: 'capture-area', shortcut: 'X', status: 'pending', message: null },
      '[Kestrova Native] invalid hotkey status payload',
    ],
    [
      'kestrova://capture-completed',
      { ...capture, afterAction: 'save-locally' },
      '[Kestrova Native] invalid capture completed payload',
    ],
    [
      'kestrova://capture-completed',
      { ...capture, width: '1920' },
      '[Kestrova Native] invalid capture completed payload',
    ],
    [
      'kestrova://capture-uploaded',
      { id: 'u', shareUrl: 's', copiedUrl: null },
      '[Kestrova Native] invalid capture uploaded payload',
    ],
    [
      'kestrova://capture-error',
      { code: 'file-write', path: null, detail: 'x' },
      '[Kestrova Native] invalid capture error payload',
    ],
    ['kestrova://update-available', { version: '1' }, '[Kestrova Native] invalid update payload'],
    ['kestrova://video-saved', { path: 7 }, '[Kestrova Native] invalid video payload'],
    ['kestrova://video-saved', null, '[Kestrova Native] invalid video payload'],
  ])('%s drops %o with its line', async (event, payload, line) => {
    const { host, done, stores, error } = await wired()
    await done
    const before = stores.capture.currentCapture
    host.emit(event, payload)
    expect(stores.toasts.items).toEqual([])
    expect(stores.capture.currentCapture).toBe(before)
    expect(stores.navigation.activeView).toBe('editor')
    expect(stores.hotkeys.bindings.every((b) => b.status === 'pending')).toBe(true)
    expect(useUpdatesStore().checked).toBe(false)
    expect(error).toHaveBeenCalledWith(line, payload)
  })

  it.each<[string, unknown, Record<string, number>]>([
    [
      'kestrova://capture-uploaded',
      { id: 'cloud-9', shareUrl: 's', directUrl: null, copiedUrl: 'https://x', expiresAt: null },
      { a: 0.5 },
    ],
    ['kestrova://capture-error', { code: 'network', detail: 'offline' }, { a: 0.5 }],
    ['kestrova://capture-error', { code: 'file-write', detail: 'disk full' }, { a: 0.5, v1: 0.25 }],
    [
      'kestrova://capture-uploaded',
      { id: 'cloud-9', shareUrl: 's', copiedUrl: 7 },
      { a: 0.5, v1: 0.25 },
    ],
  ])('%s %o leaves the bars %o', async (event, payload, bars) => {
    const { host, done } = await wired({ answers: { upload_capture_command: { pending: true } } })
    await done
    const history = useHistoryStore()
    const pageUpload = history.upload('a').catch(() => undefined)
    host.emit('kestrova://upload-progress', { id: 'a', sent: 1, total: 2 })
    host.emit('kestrova://upload-progress', { id: 'v1', sent: 1, total: 4 })
    host.emit(event, payload)
    expect(history.progress).toEqual(bars)
    // A back-end upload still running gets its bar back with its next report.
    host.emit('kestrova://upload-progress', { id: 'v1', sent: 3, total: 4 })
    expect(history.progress.v1).toBe(0.75)
    host.settle('upload_capture_command', { reject: { code: 'network', detail: '' } })
    await pageUpload
  })

  it('drops malformed progress without a line', async () => {
    const { host, done, error } = await wired()
    await done
    host.emit('kestrova://upload-progress', { id: 'v1', sent: '5', total: 10 })
    expect(useHistoryStore().progress).toEqual({})
    expect(error).not.toHaveBeenCalled()
  })

  it('an event before the settings loaded sees notifications on and Russian texts', async () => {
    const { host, done, toasts } = await wired({
      answers: { get_capture_settings_command: { pending: true } },
    })
    await done
    host.emit('kestrova://capture-uploaded', {
      id: 'u',
      shareUrl: 's',
      directUrl: null,
      copiedUrl: 'https://x',
      expiresAt: null,
    })
    expect(toasts()).toEqual([['Ссылка скопирована', 'https://x', 'success']])
  })
})
