// The editor's keyboard rules: which action a key press asks for. Keys are matched by their
// physical code, so the rules hold in every keyboard layout.
import type { EditorTool } from './model'

export type KeyAction =
  | { kind: 'none' }
  /** Only the browser's default is prevented. */
  | { kind: 'block' }
  | { kind: 'cancel-drag' }
  | { kind: 'choose-crop' }
  | { kind: 'nudge'; dx: number; dy: number }
  | { kind: 'delete' }
  | { kind: 'undo' }
  | { kind: 'redo' }

export interface KeyPress {
  code: string
  ctrlKey: boolean
  shiftKey: boolean
  altKey: boolean
  metaKey: boolean
}

export interface KeyContext {
  dragging: boolean
  selectedId: string | null
  tool: EditorTool
}

const arrowSteps: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
}

function isDeleteKey(code: string): boolean {
  return code === 'Delete' || code === 'Backspace'
}

function historyAction(key: KeyPress): KeyAction {
  if (key.code === 'KeyZ') return { kind: key.shiftKey ? 'redo' : 'undo' }
  if (key.code === 'KeyY') return { kind: 'redo' }
  return { kind: 'none' }
}

export function editorKeyAction(key: KeyPress, context: KeyContext): KeyAction {
  if (key.code === 'Escape' && context.dragging) return { kind: 'cancel-drag' }
  if (key.code === 'KeyC' && !key.ctrlKey && !key.altKey && !key.metaKey)
    return { kind: 'choose-crop' }
  // A drag holds the gesture open: a nudge would close it, and deletion or undo inside it
  // would be undone or doubled by its release.
  if (context.dragging) {
    const touchesHistory = key.ctrlKey && historyAction(key).kind !== 'none'
    if (key.code in arrowSteps || isDeleteKey(key.code) || touchesHistory) return { kind: 'block' }
  }
  const step = arrowSteps[key.code]
  if (step && context.selectedId !== null && context.tool === 'select' && !key.ctrlKey) {
    const distance = key.shiftKey ? 10 : 1
    return { kind: 'nudge', dx: step[0] * distance, dy: step[1] * distance }
  }
  if (isDeleteKey(key.code) && context.selectedId !== null) return { kind: 'delete' }
  if (key.ctrlKey) return historyAction(key)
  return { kind: 'none' }
}

const nonTextInputTypes = new Set(['color', 'button', 'range'])

/** Text areas, text-like inputs and editable elements keep every key to themselves. */
export function isTextTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false
  if (target instanceof HTMLTextAreaElement) return true
  if (target instanceof HTMLInputElement) return !nonTextInputTypes.has(target.type)
  return (
    target.isContentEditable ||
    target.closest('[contenteditable]:not([contenteditable="false"])') !== null
  )
}
