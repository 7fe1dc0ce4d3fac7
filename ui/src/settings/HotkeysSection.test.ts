import { afterEach, describe, expect, it } from 'vitest'
import { applyLocale } from '../i18n'
import { useHotkeysStore, type HotkeyStatus } from '../stores/hotkeys'
import { useSettingsStore } from '../stores/settings'
import { useToastStore } from '../stores/toast'
import type { Answer } from '../testing/fakeHost'
import { freshPage, mountWith, settle } from '../testing/mountWith'
import HotkeysSection from './HotkeysSection.vue'

// The section listens on the window: a section left mounted would hear the next test's keys.
const mounted: Array<{ unmount(): void }> = []
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  document.body.innerHTML = ''
  applyLocale('ru')
})

function mountSection(pinia: Parameters<typeof mountWith>[1]) {
  const wrapper = mountWith(HotkeysSection, pinia)
  let unmounted = false
  const unmount = wrapper.unmount.bind(wrapper)
  wrapper.unmount = () => {
    if (!unmounted) unmount()
    unmounted = true
  }
  mounted.push(wrapper)
  return wrapper
}

const defaults = {
  captureArea: 'PrintScreen',
  captureScreen: 'Ctrl+PrintScreen',
  captureWindow: 'Alt+PrintScreen',
  recordVideo: 'Shift+PrintScreen',
}
const stored = {
  afterCaptureAction: 'open-editor',
  selectionConfirmationMode: 'immediate',
  locale: 'en',
  launchAtLogin: false,
  notificationsEnabled: true,
  saveDirectory: null,
  pngCompression: 'balanced',
  keepLocal: true,
  hotkeys: defaults,
}

async function section(
  hotkeys: Partial<typeof defaults> = {},
  answers: Record<string, Answer> = {},
) {
  const page = freshPage({
    answers: {
      get_capture_settings_command: {
        resolve: { ...stored, hotkeys: { ...defaults, ...hotkeys } },
      },
      resolved_save_directory_command: { resolve: '/home/u/Pictures/Kestrova' },
      record_hotkey_command: { pending: true },
      ...answers,
    },
  })
  await useSettingsStore().load()
  const wrapper = mountSection(page.pinia)
  await settle()
  const { host } = page
  const row = (n: number) => wrapper.findAll('.settings-row--hotkey')[n]
  const kbd = (n: number) => row(n).get('kbd')
  const click = async (n: number, button: 'change' | 'cancel' | 'disable') => {
    await row(n).get(`.hotkey-binding__${button}`).trigger('click')
    await settle()
  }
  const key = async (
    type: 'keydown' | 'keyup',
    code: string,
    modifiers: Partial<KeyboardEventInit> = {},
  ) => {
    const event = new KeyboardEvent(type, { code, bubbles: true, cancelable: true, ...modifiers })
    window.dispatchEvent(event)
    await settle()
    return event
  }
  // The commands the section sent, in order, without the settings load.
  const sent = () =>
    host.calls
      .map((c) => c.cmd)
      .filter(
        (cmd) => !['get_capture_settings_command', 'resolved_save_directory_command'].includes(cmd),
      )
  const saves = () =>
    host
      .callsOf('save_capture_settings_command')
      .map((c) => (c.args.settings as { hotkeys: unknown }).hotkeys)
  const toasts = () => useToastStore().items.map((t) => [t.title, t.message, t.variant])
  const report = (status: HotkeyStatus) => useHotkeysStore().updateStatus(status)
  return { ...page, wrapper, row, kbd, click, key, sent, saves, toasts, report }
}

describe('Hotkeys section rows', () => {
  it('lists the four actions in store order, every one checking until its status arrives', async () => {
    const { wrapper, row, kbd, report } = await section()
    expect(wrapper.get('h2').text()).toBe('Shortcuts')
    expect(wrapper.findAll('.settings-row--hotkey').map((r) => r.get('strong').text())).toEqual([
      'Capture an area',
      'Capture the whole screen',
      'Capture the active window',
      'Record the screen',
    ])
    expect(wrapper.findAll('.hotkey-binding__status').map((s) => s.text())).toEqual([
      'Checking',
      'Checking',
      'Checking',
      'Checking',
    ])
    expect(wrapper.findAll('kbd').map((k) => k.text())).toEqual([
      'PrintScreen',
      'Ctrl + PrintScreen',
      'Alt + PrintScreen',
      'Shift + PrintScreen',
    ])
    report({
      action: 'capture-screen',
      shortcut: 'Ctrl+PrintScreen',
      status: 'registered',
      message: null,
    })
    report({
      action: 'capture-window',
      shortcut: 'Alt+PrintScreen',
      status: 'conflict',
      message: null,
    })
    await settle()
    expect(row(1).get('.hotkey-binding__status').classes()).toContain(
      'hotkey-binding__status--registered',
    )
    expect(row(1).get('.hotkey-binding__status').text()).toBe('Active')
    expect(row(2).get('.hotkey-binding__status').classes()).toContain(
      'hotkey-binding__status--conflict',
    )
    // A refused grab: another program holds the chord, and restarting would not free it.
    expect(row(2).text()).toContain(
      "Another program holds Alt + PrintScreen: free it in your desktop's keyboard settings or choose another shortcut",
    )
    expect(row(2).text()).not.toContain('restart')
    expect(row(1).text()).toContain('Global shortcut')
    expect(row(0).get('.hotkey-binding__status').classes()).toContain(
      'hotkey-binding__status--pending',
    )
    expect(kbd(1).classes()).toEqual([])
  })

  it('a key source that could not start is told apart from a chord another program holds', async () => {
    const { row, report } = await section()
    report({
      action: 'capture-area',
      shortcut: 'PrintScreen',
      status: 'conflict',
      message: 'XOpenDisplay returned null (display )',
    })
    report({ action: 'capture-screen', shortcut: '', status: 'conflict', message: 'x' })
    await settle()
    expect(row(0).text()).toContain('Could not hook the keyboard — restart Kestrova')
    expect(row(1).text()).toContain('Could not hook the keyboard — restart Kestrova')
    expect(row(0).text()).not.toContain('Another program')
  })

  it('after Turn off the row shows no shortcut once the back end says so, and Reset becomes possible', async () => {
    const { row, kbd, click, saves, report, wrapper } = await section()
    const reset = () => wrapper.get('.hotkey-reset')
    expect(reset().attributes('disabled')).toBeDefined()
    await click(2, 'disable')
    expect(saves()).toEqual([{ ...defaults, captureWindow: null }])
    expect(kbd(2).text()).toBe('Alt + PrintScreen') // the list shows what the back end reports
    report({ action: 'capture-window', shortcut: '', status: 'disabled', message: null })
    await settle()
    expect(kbd(2).text()).toBe('Not set')
    expect(kbd(2).classes()).toContain('hotkey-binding__kbd--empty')
    expect(row(2).get('.hotkey-binding__status').text()).toBe('Off')
    expect(row(2).find('.hotkey-binding__disable').exists()).toBe(false)
    expect(reset().attributes('disabled')).toBeUndefined()
    await reset().trigger('click')
    await settle()
    expect(saves()).toEqual([{ ...defaults, captureWindow: null }, defaults])
  })
})

describe('recording a shortcut', () => {
  it('marks the row while it records and shows Cancel in place of Change and Turn off', async () => {
    const { row, kbd, click, sent } = await section()
    await click(0, 'change')
    expect(sent()).toEqual(['record_hotkey_command'])
    expect(kbd(0).text()).toBe('Press a shortcut…')
    expect(kbd(0).classes()).toEqual(['hotkey-binding__kbd--recording'])
    expect(
      row(0)
        .findAll('.ui-button')
        .map((b) => b.text()),
    ).toEqual(['Cancel'])
    expect(
      row(1)
        .findAll('.ui-button')
        .map((b) => b.text()),
    ).toEqual(['Change', 'Turn off'])
  })

  it("a chord the page hears is saved once; its key-up and the recorder's late answer are dropped", async () => {
    const { host, kbd, click, key, sent, saves } = await section()
    await click(0, 'change')
    const down = await key('keydown', 'PrintScreen', { ctrlKey: true, altKey: true })
    expect(down.defaultPrevented).toBe(true)
    expect(sent()).toEqual([
      'record_hotkey_command',
      'log_editor_debug_command',
      'cancel_hotkey_recording_command',
      'save_capture_settings_command',
    ])
    expect(host.callsOf('log_editor_debug_command')[0].args).toEqual({
      message: '[hotkeys] settings window heard Ctrl+Alt+PrintScreen',
    })
    expect(kbd(0).text()).toBe('PrintScreen')
    const up = await key('keyup', 'PrintScreen', { ctrlKey: true, altKey: true })
    expect(up.defaultPrevented).toBe(false)
    host.settle('record_hotkey_command', { resolve: 'Ctrl+Alt+PrintScreen' })
    await settle()
    expect(saves()).toEqual([{ ...defaults, captureArea: 'Ctrl+Alt+PrintScreen' }])
    expect(host.callsOf('record_hotkey_command')).toHaveLength(1)
    expect(host.callsOf('log_editor_debug_command')).toHaveLength(1)
  })

  it("of the key-ups only PrintScreen's counts, as a page often hears no press of it", async () => {
    const { click, key, saves } = await section()
    await click(1, 'change')
    const up = await key('keyup', 'KeyK', { ctrlKey: true })
    expect(up.defaultPrevented).toBe(false)
    await key('keyup', 'PrintScreen', { ctrlKey: true, shiftKey: true })
    expect(saves()).toEqual([{ ...defaults, captureScreen: 'Ctrl+Shift+PrintScreen' }])
  })

  it('a chord from the recorder sends the cancel before the save', async () => {
    const { host, kbd, click, sent, saves } = await section()
    await click(3, 'change')
    host.settle('record_hotkey_command', { resolve: 'Ctrl+Alt+K' })
    await settle()
    expect(sent()).toEqual([
      'record_hotkey_command',
      'cancel_hotkey_recording_command',
      'save_capture_settings_command',
    ])
    expect(saves()).toEqual([{ ...defaults, recordVideo: 'Ctrl+Alt+K' }])
    expect(kbd(3).text()).toBe('Shift + PrintScreen')
  })

  it('a refused chord toasts, keeps the recording and asks the recorder again', async () => {
    const { host, kbd, click, key, saves, toasts } = await section()
    await click(0, 'change')
    host.settle('record_hotkey_command', { resolve: 'Shift+A' })
    await settle()
    host.settle('record_hotkey_command', { resolve: 'Ctrl+PrintScreen' })
    await settle()
    await key('keydown', 'Tab')
    expect(toasts()).toEqual([
      ['Shift + A cannot be used', expect.stringContaining('Add Ctrl, Alt or Win'), 'warning'],
      ['Ctrl + PrintScreen is already in use', 'Capture the whole screen', 'warning'],
      ['Tab cannot be used', expect.stringContaining('Add Ctrl, Alt or Win'), 'warning'],
    ])
    expect(host.callsOf('record_hotkey_command')).toHaveLength(3)
    expect(host.callsOf('cancel_hotkey_recording_command')).toHaveLength(0)
    expect(kbd(0).text()).toBe('Press a shortcut…')
    // An action's own shortcut again is no conflict.
    host.settle('record_hotkey_command', { resolve: 'PrintScreen' })
    await settle()
    expect(saves()).toEqual([defaults])
  })

  it.each([
    ['null', { resolve: null }],
    ['empty', { resolve: '' }],
    ['rejected', { reject: 'Command record_hotkey_command failed' }],
  ] as const)('a %s answer ends the recording without a save or a cancel', async (_, outcome) => {
    const { host, kbd, click, sent } = await section()
    await click(1, 'change')
    host.settle('record_hotkey_command', outcome)
    await settle()
    expect(kbd(1).text()).toBe('Ctrl + PrintScreen')
    expect(sent()).toEqual(['record_hotkey_command'])
  })

  it('modifiers alone change nothing; Esc ends without a change while Ctrl+Esc is recorded', async () => {
    const { kbd, click, key, sent, saves } = await section()
    await click(0, 'change')
    const alone = await key('keydown', 'ControlLeft', { ctrlKey: true })
    expect(alone.defaultPrevented).toBe(false)
    await key('keydown', 'Escape')
    expect(kbd(0).text()).toBe('PrintScreen')
    expect(sent()).toEqual([
      'record_hotkey_command',
      'log_editor_debug_command',
      'cancel_hotkey_recording_command',
    ])
    await key('keydown', 'Escape') // no recording: nothing at all
    expect(sent()).toHaveLength(3)
    await click(0, 'change')
    await key('keydown', 'Escape', { ctrlKey: true })
    expect(saves()).toEqual([{ ...defaults, captureArea: 'Ctrl+Esc' }])
  })

  it('Win is a held Super key, as WebKitGTK reports it, until the key is released or the window blurs', async () => {
    const { click, key, saves } = await section()
    await click(0, 'change')
    await key('keydown', 'OSLeft')
    await key('keydown', 'KeyA')
    expect(saves()).toEqual([{ ...defaults, captureArea: 'Win+A' }])
    await click(1, 'change')
    await key('keydown', 'OSRight')
    window.dispatchEvent(new Event('blur'))
    await key('keydown', 'Digit1', { altKey: true })
    expect(saves()[1]).toEqual({ ...defaults, captureArea: 'Win+A', captureScreen: 'Alt+1' })
  })

  it('Change on another row cancels the first recording before asking for the second', async () => {
    const { host, kbd, click, sent, saves } = await section()
    await click(0, 'change')
    await click(2, 'change')
    expect(sent()).toEqual([
      'record_hotkey_command',
      'cancel_hotkey_recording_command',
      'record_hotkey_command',
    ])
    expect(kbd(0).text()).toBe('PrintScreen')
    expect(kbd(2).text()).toBe('Press a shortcut…')
    host.settle('record_hotkey_command', { resolve: 'Ctrl+F1' }) // the first recording's late answer
    await settle()
    expect(saves()).toEqual([])
    host.settle('record_hotkey_command', { resolve: 'Ctrl+F2' })
    await settle()
    expect(saves()).toEqual([{ ...defaults, captureWindow: 'Ctrl+F2' }])
  })

  it('Cancel and unmount end the recording; a blur does not', async () => {
    const { wrapper, host, kbd, click, sent } = await section()
    await click(0, 'change')
    window.dispatchEvent(new Event('blur'))
    await settle()
    expect(kbd(0).text()).toBe('Press a shortcut…')
    await click(0, 'cancel')
    expect(kbd(0).text()).toBe('PrintScreen')
    expect(sent()).toEqual(['record_hotkey_command', 'cancel_hotkey_recording_command'])
    await click(0, 'change')
    wrapper.unmount()
    expect(sent()).toEqual([
      'record_hotkey_command',
      'cancel_hotkey_recording_command',
      'record_hotkey_command',
      'cancel_hotkey_recording_command',
    ])
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'F5' }))
    await settle()
    expect(host.calls.map((c) => c.cmd)).not.toContain('log_editor_debug_command')
  })

  it('a failed save toasts, keeps the old shortcuts and does not resume the recording', async () => {
    const { host, kbd, click, toasts } = await section(
      {},
      {
        save_capture_settings_command: {
          reject: { code: 'settings-write', path: '/s.json', detail: '' },
        },
      },
    )
    await click(0, 'change')
    host.settle('record_hotkey_command', { resolve: 'Ctrl+Alt+K' })
    await settle()
    expect(toasts()).toEqual([
      ['Could not save the setting', 'Could not save the settings to /s.json.', 'error'],
    ])
    expect(useSettingsStore().capture.hotkeys).toEqual(defaults)
    expect(kbd(0).text()).toBe('PrintScreen')
    expect(host.callsOf('record_hotkey_command')).toHaveLength(1)
  })

  it('settings that never loaded are loaded before a recorded shortcut is saved over them', async () => {
    const page = freshPage({
      answers: {
        get_capture_settings_command: {
          resolve: { ...stored, hotkeys: { ...defaults, captureScreen: 'F9' } },
        },
        resolved_save_directory_command: { resolve: '' },
        record_hotkey_command: { pending: true },
      },
    })
    const wrapper = mountSection(page.pinia)
    await wrapper.get('.hotkey-binding__change').trigger('click')
    page.host.settle('record_hotkey_command', { resolve: 'Ctrl+Alt+K' })
    await settle()
    const saved = page.host
      .callsOf('save_capture_settings_command')
      .map((c) => (c.args.settings as { hotkeys: unknown }).hotkeys)
    expect(saved).toEqual([{ ...defaults, captureArea: 'Ctrl+Alt+K', captureScreen: 'F9' }])
  })

  // The page's defaults are not the user's shortcuts: "already in use" waits for the stored ones.
  it.each([
    [
      'free among the stored shortcuts, though a default holds it',
      { captureScreen: 'F9' },
      'Ctrl+PrintScreen',
      true,
    ],
    [
      'held by a stored shortcut, though no default does',
      { recordVideo: 'Ctrl+Alt+K' },
      'Ctrl+Alt+K',
      false,
    ],
  ])(
    'with settings that never loaded, a chord %s is judged by the stored ones',
    async (_, storedKeys, chord, saved) => {
      const page = freshPage({
        answers: {
          get_capture_settings_command: {
            resolve: { ...stored, hotkeys: { ...defaults, ...storedKeys } },
          },
          resolved_save_directory_command: { resolve: '' },
          record_hotkey_command: { pending: true },
        },
      })
      const wrapper = mountSection(page.pinia)
      await wrapper.get('.hotkey-binding__change').trigger('click')
      page.host.settle('record_hotkey_command', { resolve: chord })
      await settle()
      const saves = page.host
        .callsOf('save_capture_settings_command')
        .map((c) => (c.args.settings as { hotkeys: unknown }).hotkeys)
      expect(saves).toEqual(saved ? [{ ...defaults, ...storedKeys, captureArea: chord }] : [])
      const warnings = useToastStore()
        .items.filter((t) => t.variant === 'warning')
        .map((t) => t.message)
      expect(warnings).toEqual(saved ? [] : ['Record the screen'])
    },
  )

  it('with settings that still cannot be read, a recorded chord toasts the failure and ends the recording unsaved', async () => {
    const page = freshPage({
      answers: {
        get_capture_settings_command: {
          reject: { code: 'settings-read', path: '/s.json', detail: 'bad' },
        },
        record_hotkey_command: { pending: true },
      },
    })
    applyLocale('en')
    const wrapper = mountSection(page.pinia)
    await wrapper.get('.hotkey-binding__change').trigger('click')
    page.host.settle('record_hotkey_command', { resolve: 'Ctrl+Alt+K' })
    await settle()
    expect(useToastStore().items.map((t) => [t.title, t.variant])).toEqual([
      ['Could not save the setting', 'error'],
    ])
    expect(page.host.callsOf('save_capture_settings_command')).toEqual([])
    expect(page.host.callsOf('record_hotkey_command')).toHaveLength(1)
    expect(page.host.callsOf('cancel_hotkey_recording_command')).toHaveLength(1)
    expect(wrapper.get('kbd').text()).toBe('PrintScreen')
  })
})
