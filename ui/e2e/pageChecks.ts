// In-page measurements shared by the Chromium and the WebKitGTK suites. Each is one script
// expression, evaluated in the page, whose value is plain data.
import { channelDistance, parseCssColor, type Rgba } from './pixels'

export interface Box {
  left: number
  top: number
  right: number
  bottom: number
}

export const accent: Rgba = [0x5b, 0x6c, 0xff, 1]
export const focusRingColour: Rgba = [0xb6, 0xc2, 0xff, 1]

/** A style sheet that makes every colour change at once, so a test reads the colour it ends on. */
export const noTransitions = '*, *::before, *::after { transition: none !important; }'

/** The window size the program allows at the least (logical pixels). */
export const minimumWindow = { width: 760, height: 480 }

/** The settings the Settings suites start from. */
export const storedSettings = {
  afterCaptureAction: 'open-editor',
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

export const settingsSections = [
  'general',
  'capture',
  'hotkeys',
  'storage',
  'account',
  'help',
] as const

/** The focused element's outline, the box it reaches to, and the title bar's box. */
export const focusRingInHeader = `(() => {
  const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom })
  const focused = document.activeElement
  const style = getComputedStyle(focused)
  const own = focused.getBoundingClientRect()
  const reach = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth)
  return {
    focused: focused.className,
    outline: style.outlineStyle,
    ring: { left: own.left - reach, top: own.top - reach, right: own.right + reach, bottom: own.bottom + reach },
    inner: box(own),
    header: box(document.querySelector('.app-shell__header').getBoundingClientRect()),
  }
})()`

export interface FocusRing {
  focused: string
  outline: string
  ring: Box
  inner: Box
  header: Box
}

/** The centres of the checked radio and of the first unchecked one, in page pixels. */
export const radioCentres = `(() => {
  const centre = (input) => {
    const r = input.getBoundingClientRect()
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
  }
  return {
    checked: centre(document.querySelector('input[name="after-capture"]:checked')),
    unchecked: centre(document.querySelector('input[name="after-capture"]:not(:checked)')),
  }
})()`

export interface RadioCentres {
  checked: { x: number; y: number }
  unchecked: { x: number; y: number }
}

/** The background colours of the list's selected entry and of the first other one. */
export const optionBackgrounds = `(() => {
  const background = (selector) => getComputedStyle(document.querySelector(selector)).backgroundColor
  return {
    selected: background('.ui-select__option--selected'),
    other: background('.ui-select__option:not(.ui-select__option--selected)'),
  }
})()`

/** The centre of the list entry with the given label, in page pixels. */
export function optionCentre(label: string): string {
  return `(() => {
    const entry = [...document.querySelectorAll('.ui-select__option')].find((e) => e.textContent.trim() === ${JSON.stringify(label)})
    const r = entry.getBoundingClientRect()
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }
  })()`
}

/** The sidebar labels that take more than one line. */
export const wrappedSidebarLabels = `[...document.querySelectorAll('.settings-sidebar__item')]
  .filter((item) => {
    const range = document.createRange()
    range.selectNodeContents(item)
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1
  })
  .map((item) => item.textContent.trim())`

export function isAccentTint(colour: string, alpha: number): boolean {
  const parsed = parseCssColor(colour)
  return channelDistance(parsed, accent) <= 2 && Math.abs(parsed[3] - alpha) < 0.02
}

export function isWhiteVeil(colour: string): boolean {
  const parsed = parseCssColor(colour)
  return channelDistance(parsed, [255, 255, 255, 1]) <= 2 && parsed[3] > 0 && parsed[3] < 0.15
}

export function within(inner: Box, outer: Box): boolean {
  return (
    inner.left >= outer.left &&
    inner.top >= outer.top &&
    inner.right <= outer.right &&
    inner.bottom <= outer.bottom
  )
}

/**
 * How the focused element shows its focus ("outline", "shadow" or "none"), and the clipping
 * boxes (its scrolling or clipping ancestors, then the viewport) that would cut the outline.
 */
export const focusIndicator = `(() => {
  const focused = document.activeElement
  const style = getComputedStyle(focused)
  const own = focused.getBoundingClientRect()
  const outlined = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0
  const reach = outlined ? parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth) : 0
  const ring = { left: own.left - reach, top: own.top - reach, right: own.right + reach, bottom: own.bottom + reach }
  const inside = (r) => ring.left >= r.left && ring.top >= r.top && ring.right <= r.right && ring.bottom <= r.bottom
  const cutBy = []
  for (let parent = focused.parentElement; parent; parent = parent.parentElement) {
    const clip = getComputedStyle(parent)
    if ((clip.overflowX !== 'visible' || clip.overflowY !== 'visible') && !inside(parent.getBoundingClientRect())) {
      cutBy.push(parent.className || parent.tagName)
    }
  }
  if (!inside({ left: 0, top: 0, right: innerWidth, bottom: innerHeight })) cutBy.push('viewport')
  return {
    element: focused === document.body ? 'body' : focused.className.split(' ')[0] || focused.tagName.toLowerCase(),
    indicator: outlined ? 'outline' : style.boxShadow !== 'none' ? 'shadow' : 'none',
    cutBy,
  }
})()`

export interface FocusIndicator {
  element: string
  indicator: 'outline' | 'shadow' | 'none'
  cutBy: string[]
}

/** The kit's focusable controls that the General and Capture sections hold between them. */
export const focusableKinds = [
  'ui-tabs__item',
  'button',
  'app-shell__close',
  'settings-sidebar__item',
  'ui-select__trigger',
  'ui-switch__control',
  'ui-button',
  'input',
]

/**
 * The opacity a disabled list is drawn at: the language list given the markup of its disabled
 * state (the root's class and a disabled trigger), all opacities from the trigger up multiplied.
 */
export const disabledSelectOpacity = `(() => {
  const root = document.querySelector('.settings-language-select')
  const trigger = root.querySelector('.ui-select__trigger')
  trigger.style.transition = 'none' // the final look, not a step of the fade
  root.classList.add('ui-select--disabled')
  trigger.disabled = true
  let opacity = 1
  for (let element = trigger; element; element = element.parentElement) opacity *= parseFloat(getComputedStyle(element).opacity)
  return Math.round(opacity * 1000) / 1000
})()`
