import { describe, expect, it } from 'vitest'
import { defaultHotkeys, type HotkeySettings } from '../stores/hotkeys'
import list from './keyNames.json'
import {
  findShortcutConflict,
  formatShortcut,
  hotkeyStatusLabel,
  hotkeysAreDefaults,
  isStandaloneKey,
  keyNameOfCode,
  shortcutFromKeyEvent,
  shortcutKeyNames,
  shortcutTokens,
  validateShortcut,
  WinKeyTracker,
} from './shortcuts'

const plain = { ctrlKey: false, altKey: false, shiftKey: false, metaKey: false }
const range = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => from + i)
const letters = range(65, 90).map((c) => String.fromCharCode(c))

// Every code that gives a key name, with that name.
const namedCodes: Array<[string, string]> = [
  ...letters.map((l): [string, string] => [`Key${l}`, l]),
  ...range(0, 9).map((d): [string, string] => [`Digit${d}`, `${d}`]),
  ...range(1, 24).map((n): [string, string] => [`F${n}`, `F${n}`]),
  ...range(0, 9).map((d): [string, string] => [`Numpad${d}`, `Num${d}`]),
  ...[
    'PrintScreen',
    'Pause',
    'ScrollLock',
    'Insert',
    'Delete',
    'Home',
    'End',
    'PageUp',
    'PageDown',
  ].map((c): [string, string] => [c, c]),
  ['ArrowLeft', 'Left'],
  ['ArrowUp', 'Up'],
  ['ArrowRight', 'Right'],
  ['ArrowDown', 'Down'],
  ...['Space', 'Tab', 'Enter', 'Backspace'].map((c): [string, string] => [c, c]),
  ['NumpadEnter', 'Enter'],
  ['Escape', 'Esc'],
  ['Semicolon', ';'],
  ['Equal', '='],
  ['Comma', ','],
  ['Minus', '-'],
  ['Period', '.'],
  ['Slash', '/'],
  ['Backquote', '`'],
  ['BracketLeft', '['],
  ['Backslash', '\\'],
  ['BracketRight', ']'],
  ['Quote', "'"],
]

describe('key names by physical code', () => {
  it.each(namedCodes)('%s gives %s', (code, name) => {
    expect(shortcutFromKeyEvent({ code, ...plain })).toBe(name)
  })

  it.each([
    'ShiftLeft',
    'ShiftRight',
    'ControlLeft',
    'ControlRight',
    'AltLeft',
    'AltRight',
    'MetaLeft',
    'MetaRight',
    'OSLeft',
    'OSRight',
    'CapsLock',
    'NumLock',
    'ContextMenu',
    'NumpadAdd',
    'NumpadSubtract',
    'NumpadMultiply',
    'NumpadDivide',
    'NumpadDecimal',
    'MediaPlayPause',
    'AudioVolumeUp',
    'F0',
    'F25',
    'Numpad10',
    'KeyAB',
    'IntlBackslash',
    'toString',
    '',
  ])('%s gives nothing', (code) => {
    expect(shortcutFromKeyEvent({ code, ...plain, ctrlKey: true })).toBeNull()
  })

  it('the page and the back end share one list of every name the page produces', () => {
    expect(new Set(namedCodes.map(([, name]) => name))).toEqual(new Set(list.keyNames))
    expect(new Set(list.keyNames).size).toBe(list.keyNames.length)
    for (const code of Object.keys(shortcutKeyNames))
      expect(list.keyNames).toContain(keyNameOfCode(code))
  })
})

describe('shortcutFromKeyEvent', () => {
  it.each([
    [{ ctrlKey: true, altKey: true, shiftKey: true, metaKey: true }, false, 'Ctrl+Alt+Shift+Win+K'],
    [{ ...plain, shiftKey: true, altKey: true }, false, 'Alt+Shift+K'],
    [{ ...plain, metaKey: true }, false, 'Win+K'],
    [plain, true, 'Win+K'],
    [{ ...plain, altKey: true }, true, 'Alt+Win+K'],
    [{ ...plain, metaKey: true }, true, 'Win+K'],
  ])('modifiers %o, Win held %s: %s', (modifiers, winHeld, text) => {
    expect(shortcutFromKeyEvent({ code: 'KeyK', ...modifiers }, winHeld)).toBe(text)
  })

  it('Escape with a modifier is a shortcut', () => {
    expect(shortcutFromKeyEvent({ code: 'Escape', ...plain, ctrlKey: true })).toBe('Ctrl+Esc')
  })
})

describe('WinKeyTracker', () => {
  it('counts Win as held from the press of either Super or Meta key until its release', () => {
    const tracker = new WinKeyTracker()
    tracker.observe({ type: 'keydown', code: 'OSLeft' })
    tracker.observe({ type: 'keydown', code: 'KeyA' })
    expect(tracker.held).toBe(true)
    tracker.observe({ type: 'keydown', code: 'MetaRight' })
    tracker.observe({ type: 'keyup', code: 'OSLeft' })
    expect(tracker.held).toBe(true)
    tracker.observe({ type: 'keyup', code: 'MetaRight' })
    expect(tracker.held).toBe(false)
  })

  it('forgets held keys when cleared', () => {
    const tracker = new WinKeyTracker()
    tracker.observe({ type: 'keydown', code: 'OSRight' })
    tracker.clear()
    expect(tracker.held).toBe(false)
  })
})

describe('formatShortcut and shortcutTokens', () => {
  it.each([
    ['Ctrl+PrintScreen', 'Ctrl + PrintScreen'],
    ['PrintScreen', 'PrintScreen'],
    ['Ctrl++A', 'Ctrl + A'],
    ['Ctrl + PrintScreen', 'Ctrl + PrintScreen'],
    ['', ''],
    [null, ''],
  ])('%s shows as %s', (text, shown) => {
    expect(formatShortcut(text)).toBe(shown)
  })

  it('splits, trims and lower-cases each part, keeping empty ones', () => {
    expect(shortcutTokens(' Ctrl + Shift+A')).toEqual(['ctrl', 'shift', 'a'])
    expect(shortcutTokens('Ctrl++A')).toEqual(['ctrl', '', 'a'])
  })
})

describe('isStandaloneKey', () => {
  it.each([
    ['f0', false],
    ['f1', true],
    ['f9', true],
    ['f10', true],
    ['f19', true],
    ['f20', true],
    ['f24', true],
    ['f25', false],
    ['f01', false],
    ['f100', false],
    ['F5', false],
    ['printscreen', true],
    ['pause', true],
    ['scrolllock', true],
    ['esc', false],
    ['a', false],
  ])('%s: %s', (token, standalone) => {
    expect(isStandaloneKey(token)).toBe(standalone)
  })
})

describe('validateShortcut', () => {
  it.each(['Shift+A', 'A', 'Tab', 'Shift+Esc', 'Num5'])('%s needs a modifier', (text) => {
    expect(validateShortcut(text)).toBe('needs-modifier')
  })
  it.each([
    'F13',
    'Shift+F5',
    'PrintScreen',
    'Shift+PrintScreen',
    'Pause',
    'ScrollLock',
    'Win+A',
    'Alt+1',
    'Ctrl+Esc',
  ])('%s is accepted', (text) => {
    expect(validateShortcut(text)).toBeNull()
  })
})

describe('findShortcutConflict', () => {
  const hotkeys = (patch: Partial<HotkeySettings>): HotkeySettings => ({
    ...defaultHotkeys(),
    ...patch,
  })

  it.each([
    ['another action has it', hotkeys({}), 'capture-area', 'Ctrl+PrintScreen', 'capture-screen'],
    [
      'case and order are ignored',
      hotkeys({ recordVideo: 'Ctrl+Shift+A' }),
      'capture-area',
      'shift+ctrl+a',
      'record-video',
    ],
    ['the action keeps its own', hotkeys({}), 'capture-screen', 'Ctrl+PrintScreen', null],
    [
      'none is taken by a null shortcut',
      hotkeys({ captureScreen: null }),
      'capture-area',
      'Ctrl+PrintScreen',
      null,
    ],
    ['nor by an empty one', hotkeys({ captureScreen: '' }), 'capture-area', '', null],
    [
      'the first action in table order',
      hotkeys({ captureWindow: 'F9', recordVideo: 'F9', captureArea: 'F9' }),
      'capture-screen',
      'F9',
      'capture-area',
    ],
    [
      'the second when the first is the one changed',
      hotkeys({ captureArea: 'F9', captureWindow: 'F9' }),
      'capture-area',
      'F9',
      'capture-window',
    ],
    ['a different key set', hotkeys({}), 'capture-area', 'Ctrl+Alt+PrintScreen', null],
  ] as const)('%s', (_, settings, action, shortcut, expected) => {
    expect(findShortcutConflict(settings, action, shortcut)).toBe(expected)
  })
})

describe('hotkeysAreDefaults and hotkeyStatusLabel', () => {
  it.each([
    [defaultHotkeys(), true],
    [{ ...defaultHotkeys(), recordVideo: null }, false],
    [{ ...defaultHotkeys(), captureArea: 'printscreen' }, false],
  ])('%o: %s', (settings, expected) => {
    expect(hotkeysAreDefaults(settings)).toBe(expected)
  })

  it.each([
    ['registered', 'common.active'],
    ['conflict', 'common.conflict'],
    ['disabled', 'settings.hotkeyOff'],
    ['pending', 'common.checking'],
  ])('%s reads %s', (status, key) => {
    expect(hotkeyStatusLabel(status)).toBe(key)
  })
})
