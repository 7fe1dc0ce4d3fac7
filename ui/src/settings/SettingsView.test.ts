import { afterEach, describe, expect, it, vi } from 'vitest'
import { applyLocale } from '../i18n'
import { freshPage, mountWith, settle } from '../testing/mountWith'
import { useSettingsStore } from '../stores/settings'
import { useToastStore } from '../stores/toast'
import { useUpdatesStore } from '../stores/updates'
import SettingsView from './SettingsView.vue'

afterEach(() => {
  document.body.innerHTML = ''
  applyLocale('ru')
  vi.restoreAllMocks()
})

const stored = {
  afterCaptureAction: 'save-locally',
  selectionConfirmationMode: 'immediate',
  locale: 'en',
  launchAtLogin: false,
  notificationsEnabled: true,
  saveDirectory: null,
  pngCompression: 'balanced',
  keepLocal: true,
  hotkeys: {
    captureArea: 'PrintScreen',
    captureScreen: 'Ctrl+PrintScreen',
    captureWindow: 'Alt+PrintScreen',
    recordVideo: 'Shift+PrintScreen',
  },
}

async function view(answers: Record<string, unknown> = {}) {
  const page = freshPage({
    answers: {
      get_capture_settings_command: { resolve: { ...stored, ...answers } },
      resolved_save_directory_command: { reject: { code: 'pictures-folder', detail: '' } },
      'plugin:app|version': { resolve: '0.1.21' },
    },
  })
  const settings = useSettingsStore()
  await settings.load()
  const wrapper = mountWith(SettingsView, page.pinia)
  await settle()
  const open = async (label: string) => {
    const item = wrapper.findAll('.settings-sidebar__item').find((b) => b.text() === label)!
    await item.trigger('click')
  }
  const toasts = () => useToastStore().items.map((t) => [t.title, t.message, t.variant])
  return { ...page, settings, wrapper, open, toasts }
}

describe('SettingsView', () => {
  it('lists six sections, starts on General and shows the version', async () => {
    const { wrapper, host } = await view()
    expect(wrapper.findAll('.settings-sidebar__item').map((b) => b.text())).toEqual([
      'General',
      'Capture',
      'Hotkeys',
      'Storage',
      'Account',
      'Help',
    ])
    expect(wrapper.get('.settings-sidebar__item--active').text()).toBe('General')
    expect(wrapper.get('h1').text()).toBe('General')
    expect(wrapper.text()).toContain('Version 0.1.21')
    expect(wrapper.get('.settings-update-status').text()).toBe(
      'Kestrova checks for updates by itself after it starts',
    )
    expect(host.callsOf('plugin:app|version')).toHaveLength(1)
  })

  it('the hotkeys, account and help sections show their header', async () => {
    const { wrapper, open } = await view()
    await open('Account')
    expect(wrapper.get('header').text()).toBe(
      'AccountSign in to upload screenshots and share links to them',
    )
    await open('Help')
    expect(wrapper.get('h1').text()).toBe('Help')
  })

  it('turning keep-local off while save-locally is chosen saves both keys in one change, and both return on failure', async () => {
    const { wrapper, open, host, settings, toasts } = await view()
    await open('Storage')
    host.answer('save_capture_settings_command', {
      reject: { code: 'settings-write', path: '/s.json', detail: '' },
    })
    await wrapper.get('.settings-keep-local-switch .ui-switch__control').trigger('click')
    await settle()
    const saves = host.callsOf('save_capture_settings_command')
    expect(saves).toHaveLength(1)
    expect(saves[0].args.settings).toMatchObject({
      keepLocal: false,
      afterCaptureAction: 'copy-image-to-clipboard',
    })
    expect(settings.capture).toMatchObject({ keepLocal: true, afterCaptureAction: 'save-locally' })
    expect(toasts()).toEqual([
      ['Could not save the setting', 'Could not save the settings to /s.json.', 'error'],
    ])
  })

  it('keep-local and save-locally are judged on the stored settings when the start-up read failed', async () => {
    const page = freshPage({
      answers: {
        get_capture_settings_command: { reject: { code: 'settings-read', detail: 'busy' } },
        resolved_save_directory_command: { reject: { code: 'pictures-folder', detail: '' } },
        'plugin:app|version': { resolve: '0.1.21' },
      },
    })
    const settings = useSettingsStore()
    await expect(settings.load()).rejects.toBeTruthy()
    const wrapper = mountWith(SettingsView, page.pinia)
    await settle()
    const section = async (label: string) => {
      await wrapper
        .findAll('.settings-sidebar__item')
        .find((b) => b.text() === label)!
        .trigger('click')
    }
    // The file holds save-locally; the page still shows the defaults (open the editor).
    page.host.answer('get_capture_settings_command', { resolve: stored })
    await section('Хранение')
    await wrapper.get('.settings-keep-local-switch .ui-switch__control').trigger('click')
    await settle()
    const saves = () => page.host.callsOf('save_capture_settings_command')
    expect(saves().map((c) => c.args.settings)).toEqual([
      { ...stored, keepLocal: false, afterCaptureAction: 'copy-image-to-clipboard' },
    ])

    // Shown as possible by defaults that were never read, save-locally is refused by the file.
    settings.loaded = false
    settings.capture = { ...settings.capture, keepLocal: true }
    page.host.answer('get_capture_settings_command', {
      resolve: { ...stored, keepLocal: false, afterCaptureAction: 'open-editor' },
    })
    await section('Capture')
    await wrapper.findAll('.settings-choice input')[2].setValue(true)
    await settle()
    expect(saves()).toHaveLength(1)
    expect(settings.capture.afterCaptureAction).toBe('open-editor')
    expect((wrapper.findAll('.settings-choice input')[2].element as HTMLInputElement).checked).toBe(
      false,
    )
  })

  it('with keep-local off hides the folder rows and disables save-locally with its note', async () => {
    const { wrapper, open } = await view({ keepLocal: false, afterCaptureAction: 'open-editor' })
    await open('Storage')
    expect(wrapper.findAll('.settings-row')).toHaveLength(1)
    expect(wrapper.text()).toContain('After an upload or a copy')
    await open('Capture')
    const choice = wrapper.findAll('.settings-choice')[2]
    expect(choice.classes()).toContain('settings-choice--disabled')
    expect(choice.get('input').attributes('disabled')).toBeDefined()
    expect(choice.text()).toContain('Turn on «Keep screenshots on this computer» under Storage')
  })

  it('shows the resolved folder, else the stored one, else the default text; Reset only with a stored folder', async () => {
    const { wrapper, open, settings } = await view()
    await open('Storage')
    expect(wrapper.get('.settings-path').text()).toBe('System Pictures/Kestrova folder')
    expect(wrapper.find('.settings-reset-folder').exists()).toBe(false)
    settings.capture = { ...settings.capture, saveDirectory: '/mnt/shots' }
    await settle()
    expect(wrapper.get('.settings-path').text()).toBe('/mnt/shots')
    expect(wrapper.get('.settings-path').attributes('title')).toBe('/mnt/shots')
    expect(wrapper.find('.settings-reset-folder').exists()).toBe(true)
    settings.resolvedSaveDirectory = '/mnt/shots/resolved'
    await settle()
    expect(wrapper.get('.settings-path').text()).toBe('/mnt/shots/resolved')
  })

  it('a cancelled folder picker changes nothing and shows no toast; a failing one toasts', async () => {
    const { wrapper, open, host, toasts } = await view()
    await open('Storage')
    await wrapper.get('.settings-choose-folder').trigger('click')
    await settle()
    expect(host.callsOf('save_capture_settings_command')).toHaveLength(0)
    expect(toasts()).toEqual([])
    host.answer('pick_save_directory_command', { reject: { code: 'unknown', detail: 'no portal' } })
    await wrapper.get('.settings-choose-folder').trigger('click')
    await settle()
    expect(toasts()).toEqual([['Could not save the setting', 'no portal', 'error']])
  })

  it('the update line follows checks and announcements; a failed check toasts', async () => {
    const { wrapper, host, toasts } = await view()
    const status = () => wrapper.get('.settings-update-status').text()
    host.answer('check_for_update_command', { pending: true })
    await wrapper.get('.ui-button').trigger('click')
    await settle()
    expect(status()).toBe('Checking…')
    expect(wrapper.get('.ui-button').attributes('disabled')).toBeDefined()
    host.settle('check_for_update_command', { resolve: null })
    await settle()
    expect(status()).toBe('You have the latest version')
    host.answer('check_for_update_command', {
      reject: 'Command check_for_update_command not found',
    })
    await wrapper.get('.ui-button').trigger('click')
    await settle()
    expect(toasts()).toEqual([
      ['Could not check for updates', 'Command check_for_update_command not found', 'error'],
    ])
    useUpdatesStore().found({ version: '0.2.0', notes: null })
    await settle()
    expect(status()).toBe('Version 0.2.0 is available')
    expect(wrapper.get('.ui-button').text()).toBe('Install update')
    host.answer('install_update_command', { reject: { code: 'update-install', detail: '' } })
    await wrapper.get('.ui-button').trigger('click')
    await settle()
    expect(toasts()[1]).toEqual([
      'Could not install the update',
      'The update did not install: the file did not download or failed its signature check.',
      'error',
    ])
  })

  it('choosing the current PNG compression again still saves', async () => {
    const { wrapper, open, host } = await view()
    await open('Storage')
    const trigger = wrapper.get('.settings-compression-select .ui-select__trigger')
    await trigger.trigger('keydown', { key: 'Enter' })
    await trigger.trigger('keydown', { key: 'Enter' })
    await settle()
    expect(
      host
        .callsOf('save_capture_settings_command')
        .map((c) => (c.args.settings as { pngCompression: string }).pngCompression),
    ).toEqual(['balanced'])
  })

  it('the language select switches the page language and tells the back end', async () => {
    const { wrapper, host } = await view()
    const trigger = wrapper.get('.settings-language-select .ui-select__trigger')
    await trigger.trigger('keydown', { key: 'ArrowUp' })
    await trigger.trigger('keydown', { key: 'Enter' })
    await settle()
    expect(host.callsOf('set_locale').map((c) => c.args)).toEqual([{ locale: 'uk' }])
    expect(wrapper.get('h1').text()).toBe('Загальні')
  })

  it('comes back to General after a remount', async () => {
    const { wrapper, open, pinia } = await view()
    await open('Storage')
    wrapper.unmount()
    const again = mountWith(SettingsView, pinia)
    expect(again.get('.settings-sidebar__item--active').text()).toBe('General')
  })
})
