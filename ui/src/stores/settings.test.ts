import { afterEach, describe, expect, it } from 'vitest'
import { i18n, applyLocale } from '../i18n'
import { freshPage, settle } from '../testing/mountWith'
import { defaultCaptureSettings, useSettingsStore } from './settings'
import { useUpdatesStore, isUpdateInfo } from './updates'
import { useHotkeysStore } from './hotkeys'
import { useHistoryStore } from './history'

afterEach(() => applyLocale('ru'))

const stored = {
  afterCaptureAction: 'save-locally',
  selectionConfirmationMode: 'manual',
  locale: 'en',
  launchAtLogin: true,
  notificationsEnabled: false,
  saveDirectory: '/home/u/Shots',
  pngCompression: 'maximum',
  keepLocal: true,
  hotkeys: { captureArea: 'F8', captureScreen: null, captureWindow: null, recordVideo: null },
}

describe('settings load', () => {
  it('merges the answer over the defaults, replacing hotkeys whole, and applies the locale', async () => {
    const { host } = freshPage()
    host.answer('get_capture_settings_command', { resolve: stored })
    host.answer('resolved_save_directory_command', { resolve: '/home/u/Shots' })
    const settings = useSettingsStore()
    await settings.load()
    expect(settings.capture).toEqual(stored)
    expect(Object.keys(settings.capture)).toEqual(Object.keys(defaultCaptureSettings()))
    expect(settings.resolvedSaveDirectory).toBe('/home/u/Shots')
    expect(settings.loaded).toBe(true)
    expect(i18n.global.locale.value).toBe('en')
  })

  it('turns an unknown locale into "ru" and keeps defaults for missing keys', async () => {
    const { host } = freshPage()
    applyLocale('en')
    host.answer('get_capture_settings_command', { resolve: { locale: 'de', keepLocal: false } })
    host.answer('resolved_save_directory_command', {
      reject: { code: 'pictures-folder', detail: 'x' },
    })
    const settings = useSettingsStore()
    await settings.load()
    expect(settings.capture.locale).toBe('ru')
    expect(settings.capture.pngCompression).toBe('balanced')
    expect(settings.capture.keepLocal).toBe(false)
    expect(settings.resolvedSaveDirectory).toBe('')
    expect(i18n.global.locale.value).toBe('ru')
  })

  it('leaves everything as it was when the read fails', async () => {
    const { host } = freshPage()
    const failure = { code: 'settings-read', path: '/x/settings.json', detail: 'bad' }
    host.answer('get_capture_settings_command', { reject: failure })
    const settings = useSettingsStore()
    await expect(settings.load()).rejects.toEqual(failure)
    expect(settings.capture).toEqual(defaultCaptureSettings())
    expect(settings.loaded).toBe(false)
    expect(host.callsOf('resolved_save_directory_command')).toHaveLength(0)
  })
})

async function loadedStore(answers: Record<string, unknown> = {}) {
  const page = freshPage()
  page.host.answer('get_capture_settings_command', {
    resolve: { ...stored, locale: 'ru', ...answers },
  })
  const settings = useSettingsStore()
  await settings.load()
  return { ...page, settings }
}

describe('settings changes', () => {
  it('shows a change at once, saves the whole object and rolls back on failure', async () => {
    const { host, settings } = await loadedStore()
    const before = settings.capture
    host.answer('save_capture_settings_command', { pending: true })
    const change = settings.setCapture({
      keepLocal: false,
      afterCaptureAction: 'copy-image-to-clipboard',
    })
    await settle()
    expect(settings.capture.keepLocal).toBe(false)
    expect(host.callsOf('save_capture_settings_command')[0].args.settings).toMatchObject({
      keepLocal: false,
      afterCaptureAction: 'copy-image-to-clipboard',
      saveDirectory: '/home/u/Shots',
    })
    const failure = { code: 'autostart', detail: 'refused' }
    host.settle('save_capture_settings_command', { reject: failure })
    await expect(change).rejects.toEqual(failure)
    expect(settings.capture).toBe(before)
    expect(settings.capture.afterCaptureAction).toBe('save-locally')
  })

  it('refuses every change while the settings cannot be loaded, saving nothing', async () => {
    const { host } = freshPage()
    const failure = { code: 'settings-read', path: '/x', detail: 'bad' }
    host.answer('get_capture_settings_command', { reject: failure })
    const settings = useSettingsStore()
    await expect(settings.setCapture({ notificationsEnabled: false })).rejects.toEqual(failure)
    await expect(settings.setLocale('en')).rejects.toEqual(failure)
    await expect(settings.resetSaveDirectory()).rejects.toEqual(failure)
    await expect(settings.pickSaveDirectory()).rejects.toEqual(failure)
    expect(settings.capture).toEqual(defaultCaptureSettings())
    expect(i18n.global.locale.value).toBe('ru')
    expect(
      host.calls.map((c) => c.cmd).filter((c) => c !== 'get_capture_settings_command'),
    ).toEqual([])
  })

  it("loads first and then saves the change over the user's settings once the file reads again", async () => {
    const { host } = freshPage()
    host.answer('get_capture_settings_command', {
      reject: { code: 'settings-read', detail: 'busy' },
    })
    const settings = useSettingsStore()
    await expect(settings.load()).rejects.toBeTruthy()
    host.answer('get_capture_settings_command', { resolve: stored })
    await settings.setCapture({ notificationsEnabled: true })
    expect(host.callsOf('save_capture_settings_command')[0].args.settings).toEqual({
      ...stored,
      notificationsEnabled: true,
    })
  })

  it('two quick changes while the settings are unloaded share one read and both reach the file', async () => {
    const { host } = freshPage()
    host.answer('get_capture_settings_command', { pending: true })
    const settings = useSettingsStore()
    const first = settings.setCapture({ notificationsEnabled: true })
    const second = settings.setCapture({ pngCompression: 'fast' })
    await settle()
    expect(host.callsOf('get_capture_settings_command')).toHaveLength(1)
    host.settle('get_capture_settings_command', { resolve: stored })
    await Promise.all([first, second])
    const saves = host.callsOf('save_capture_settings_command').map((c) => c.args.settings)
    expect(saves).toEqual([
      { ...stored, notificationsEnabled: true },
      { ...stored, notificationsEnabled: true, pngCompression: 'fast' },
    ])
    expect(settings.capture).toEqual(saves[1])
  })

  it('a shared read that fails refuses both changes and saves nothing; the next change reads again', async () => {
    const { host } = freshPage()
    const failure = { code: 'settings-read', path: '/x', detail: 'bad' }
    host.answer('get_capture_settings_command', { pending: true })
    const settings = useSettingsStore()
    const first = settings.setCapture({ notificationsEnabled: true })
    const second = settings.updateCapture(() => ({ keepLocal: false }))
    await settle()
    host.settle('get_capture_settings_command', { reject: failure })
    await expect(first).rejects.toEqual(failure)
    await expect(second).rejects.toEqual(failure)
    expect(host.callsOf('save_capture_settings_command')).toHaveLength(0)
    host.answer('get_capture_settings_command', { resolve: stored })
    await settings.setCapture({ launchAtLogin: false })
    expect(host.callsOf('get_capture_settings_command')).toHaveLength(2)
  })

  it('a change judged on the stored settings sees them, not the defaults; null saves nothing', async () => {
    const { host } = freshPage()
    host.answer('get_capture_settings_command', { resolve: { ...stored, keepLocal: false } })
    const settings = useSettingsStore()
    const seen: boolean[] = []
    await settings.updateCapture((current) => {
      seen.push(current.keepLocal)
      return null
    })
    expect(seen).toEqual([false])
    expect(host.callsOf('save_capture_settings_command')).toHaveLength(0)
  })

  it('picks, cancels and resets the save folder', async () => {
    const { host, settings } = await loadedStore()
    host.answer('pick_save_directory_command', { resolve: null })
    await settings.pickSaveDirectory()
    expect(host.callsOf('save_capture_settings_command')).toHaveLength(0)
    host.answer('pick_save_directory_command', { resolve: '/mnt/pics' })
    host.answer('resolved_save_directory_command', { resolve: '/mnt/pics' })
    await settings.pickSaveDirectory()
    expect(settings.capture.saveDirectory).toBe('/mnt/pics')
    expect(settings.resolvedSaveDirectory).toBe('/mnt/pics')
    host.answer('resolved_save_directory_command', { resolve: '/home/u/Pictures/Kestrova' })
    await settings.resetSaveDirectory()
    expect(settings.capture.saveDirectory).toBeNull()
    expect(settings.resolvedSaveDirectory).toBe('/home/u/Pictures/Kestrova')
  })

  it('keeps the new language when set_locale fails', async () => {
    const { host, settings } = await loadedStore()
    host.answer('set_locale', { reject: { code: 'settings-write', path: '/x', detail: 'ro' } })
    await expect(settings.setLocale('uk')).rejects.toMatchObject({ code: 'settings-write' })
    expect(settings.capture.locale).toBe('uk')
    expect(i18n.global.locale.value).toBe('uk')
    expect(host.callsOf('set_locale')[0].args).toEqual({ locale: 'uk' })
  })
})

describe('updates store', () => {
  it('checks, finds and installs', async () => {
    const { host } = freshPage()
    const updates = useUpdatesStore()
    host.answer('plugin:app|version', { resolve: '0.1.21' })
    await updates.loadVersion()
    expect(updates.current).toBe('0.1.21')
    host.answer('check_for_update_command', { pending: true })
    const check = updates.check()
    expect(updates.checking).toBe(true)
    host.settle('check_for_update_command', { resolve: null })
    await check
    expect([updates.checking, updates.checked, updates.available]).toEqual([false, true, null])
    updates.found({ version: '0.2.0', notes: null })
    host.answer('check_for_update_command', { reject: { code: 'update-check', detail: 'down' } })
    await expect(updates.check()).rejects.toMatchObject({ code: 'update-check' })
    expect(updates.available).toEqual({ version: '0.2.0', notes: null })
    host.answer('install_update_command', { reject: { code: 'update-install', detail: 'sig' } })
    await expect(updates.install()).rejects.toBeTruthy()
    expect(updates.installing).toBe(false)
  })

  it('isUpdateInfo wants a text version and text-or-null notes', () => {
    expect(isUpdateInfo({ version: '1', notes: null })).toBe(true)
    expect(isUpdateInfo({ version: '1', notes: 'n' })).toBe(true)
    expect(isUpdateInfo({ version: '1' })).toBe(false)
    expect(isUpdateInfo({ version: 1, notes: null })).toBe(false)
    expect(isUpdateInfo(null)).toBe(false)
  })
})

describe('hotkeys and history slices', () => {
  it('updateStatus changes the binding in place and drops a null message', () => {
    freshPage()
    const hotkeys = useHotkeysStore()
    expect(hotkeys.bindings.map((b) => b.status)).toEqual([
      'pending',
      'pending',
      'pending',
      'pending',
    ])
    const binding = hotkeys.getBinding('capture-window')!
    hotkeys.updateStatus({
      action: 'capture-window',
      shortcut: 'Alt+F1',
      status: 'conflict',
      message: 'grabbed',
    })
    expect(binding).toMatchObject({ shortcut: 'Alt+F1', status: 'conflict', message: 'grabbed' })
    hotkeys.updateStatus({
      action: 'capture-window',
      shortcut: 'Alt+F1',
      status: 'registered',
      message: null,
    })
    expect('message' in hotkeys.getBinding('capture-window')!).toBe(false)
    hotkeys.updateStatus({
      action: 'other' as never,
      shortcut: '',
      status: 'disabled',
      message: null,
    })
    expect(hotkeys.getBinding('other')).toBeUndefined()
  })

  it('setProgress keeps a fraction up to 1 and ignores a zero total', () => {
    freshPage()
    const history = useHistoryStore()
    history.setProgress('a', 50, 200)
    history.setProgress('b', 300, 200)
    history.setProgress('c', 1, 0)
    expect(history.progress).toEqual({ a: 0.25, b: 1 })
  })
})
