// Shortcut texts ("Ctrl+Alt+K"): building one from a key event, showing, validating and
// comparing them. Modifiers always come in the order Ctrl, Alt, Shift, Win, then one key name;
// the back end parses and writes the same names.
import { defaultHotkeys, type HotkeyAction, type HotkeySettings } from '../stores/hotkeys'

/** Key names by physical key code, for the codes that no pattern below covers. */
export const shortcutKeyNames: Readonly<Record<string, string>> = {
  PrintScreen: 'PrintScreen',
  Pause: 'Pause',
  ScrollLock: 'ScrollLock',
  Insert: 'Insert',
  Delete: 'Delete',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  ArrowLeft: 'Left',
  ArrowUp: 'Up',
  ArrowRight: 'Right',
  ArrowDown: 'Down',
  Space: 'Space',
  Tab: 'Tab',
  Enter: 'Enter',
  Backspace: 'Backspace',
  NumpadEnter: 'Enter',
  Escape: 'Esc',
  Semicolon: ';',
  Equal: '=',
  Comma: ',',
  Minus: '-',
  Period: '.',
  Slash: '/',
  Backquote: '`',
  BracketLeft: '[',
  Backslash: '\\',
  BracketRight: ']',
  Quote: "'",
}

const keyNamePatterns: ReadonlyArray<[RegExp, (match: RegExpMatchArray) => string]> = [
  [/^Key([A-Z])$/, (m) => m[1]],
  [/^Digit([0-9])$/, (m) => m[1]],
  [/^(F(?:[1-9]|1[0-9]|2[0-4]))$/, (m) => m[1]],
  [/^Numpad([0-9])$/, (m) => `Num${m[1]}`],
]

/** The key name of a physical key code, or null for codes a shortcut cannot end with. */
export function keyNameOfCode(code: string): string | null {
  for (const [pattern, name] of keyNamePatterns) {
    const match = code.match(pattern)
    if (match) return name(match)
  }
  return Object.hasOwn(shortcutKeyNames, code) ? shortcutKeyNames[code] : null
}

export interface ShortcutKeyEvent {
  code: string
  ctrlKey: boolean
  altKey: boolean
  shiftKey: boolean
  metaKey: boolean
}

/**
 * The shortcut text of a key event, or null when its key has no name. WebKitGTK reports the
 * Super key as "OSLeft" and leaves `metaKey` false on the keys pressed with it, so `winHeld`
 * (from `WinKeyTracker`) counts as the Win modifier too.
 */
export function shortcutFromKeyEvent(event: ShortcutKeyEvent, winHeld = false): string | null {
  const key = keyNameOfCode(event.code)
  if (key === null) return null
  const parts: string[] = []
  if (event.ctrlKey) parts.push('Ctrl')
  if (event.altKey) parts.push('Alt')
  if (event.shiftKey) parts.push('Shift')
  if (event.metaKey || winHeld) parts.push('Win')
  parts.push(key)
  return parts.join('+')
}

const winKeyCodes = new Set(['OSLeft', 'OSRight', 'MetaLeft', 'MetaRight'])

/** Which Win keys are down, from the key events the window hears while it has the focus. */
export class WinKeyTracker {
  private readonly down = new Set<string>()

  observe(event: { type: string; code: string }): void {
    if (!winKeyCodes.has(event.code)) return
    if (event.type === 'keydown') this.down.add(event.code)
    else if (event.type === 'keyup') this.down.delete(event.code)
  }

  /** Without the focus the window hears no releases; what it saw held is forgotten. */
  clear(): void {
    this.down.clear()
  }

  get held(): boolean {
    return this.down.size > 0
  }
}

/** The display form: "Ctrl+PrintScreen" shows as "Ctrl + PrintScreen", and so does a text already in it. */
export function formatShortcut(shortcut: string | null): string {
  return (shortcut ?? '')
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part !== '')
    .join(' + ')
}

export function shortcutTokens(shortcut: string): string[] {
  return shortcut.split('+').map((part) => part.trim().toLowerCase())
}

/** Keys that make a shortcut alone: F1–F24, PrintScreen, Pause and ScrollLock. */
export function isStandaloneKey(token: string): boolean {
  return (
    /^f(?:[1-9]|1[0-9]|2[0-4])$/.test(token) ||
    ['printscreen', 'pause', 'scrolllock'].includes(token)
  )
}

export type ShortcutProblem = 'needs-modifier'

/** Shift alone is no modifier here: Shift+A needs one, Shift+F5 does not. */
export function validateShortcut(shortcut: string): ShortcutProblem | null {
  const tokens = shortcutTokens(shortcut)
  if (tokens.some((token) => token === 'ctrl' || token === 'alt' || token === 'win')) return null
  return isStandaloneKey(tokens[tokens.length - 1]) ? null : 'needs-modifier'
}

/** The settings key of each action, in the order conflicts are sought. */
export const hotkeySettingsKeys: Readonly<Record<HotkeyAction, keyof HotkeySettings>> = {
  'capture-area': 'captureArea',
  'capture-screen': 'captureScreen',
  'capture-window': 'captureWindow',
  'record-video': 'recordVideo',
}

export const hotkeyActionLabels: Readonly<Record<HotkeyAction, string>> = {
  'capture-area': 'settings.hotkeyActions.captureArea',
  'capture-screen': 'settings.hotkeyActions.captureScreen',
  'capture-window': 'settings.hotkeyActions.captureWindow',
  'record-video': 'settings.hotkeyActions.recordVideo',
}

function keySet(shortcut: string): string {
  return shortcutTokens(shortcut).sort().join('+')
}

/** Another action that already has the same keys (in any order or letter case), or null. */
export function findShortcutConflict(
  hotkeys: HotkeySettings,
  action: HotkeyAction,
  shortcut: string,
): HotkeyAction | null {
  const wanted = keySet(shortcut)
  for (const [other, key] of Object.entries(hotkeySettingsKeys) as Array<
    [HotkeyAction, keyof HotkeySettings]
  >) {
    const stored = hotkeys[key]
    if (other !== action && stored && keySet(stored) === wanted) return other
  }
  return null
}

export function hotkeysAreDefaults(hotkeys: HotkeySettings): boolean {
  const defaults = defaultHotkeys()
  return Object.values(hotkeySettingsKeys).every((key) => hotkeys[key] === defaults[key])
}

export function hotkeyStatusLabel(status: string): string {
  switch (status) {
    case 'registered':
      return 'common.active'
    case 'conflict':
      return 'common.conflict'
    case 'disabled':
      return 'settings.hotkeyOff'
    default:
      return 'common.checking'
  }
}

/**
 * What a "conflict" status means, as a message key and its values. The key source reports its
 * own failure to start in the status's message; a chord another program already holds comes
 * without one (the X server refused the grab), and restarting cannot free it.
 */
export function conflictExplanation(status: { shortcut: string; message?: string | null }): {
  key: string
  named: Record<string, string>
} {
  if (typeof status.message === 'string') return { key: 'settings.hotkeyHookFailed', named: {} }
  return {
    key: 'settings.hotkeyHeldElsewhere',
    named: { shortcut: formatShortcut(status.shortcut) },
  }
}
