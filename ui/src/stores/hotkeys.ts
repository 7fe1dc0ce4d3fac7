import { defineStore } from 'pinia'
import { ref } from 'vue'

export type HotkeyAction = 'capture-area' | 'capture-screen' | 'capture-window' | 'record-video'
export type HotkeyStatusKind = 'registered' | 'conflict' | 'disabled'

export interface HotkeySettings {
  captureArea: string | null
  captureScreen: string | null
  captureWindow: string | null
  recordVideo: string | null
}

export interface HotkeyStatus {
  action: HotkeyAction
  shortcut: string
  status: HotkeyStatusKind
  message: string | null
}

export interface ShortcutBinding {
  action: HotkeyAction
  shortcut: string
  status: HotkeyStatusKind | 'pending'
  message?: string
}

export function defaultHotkeys(): HotkeySettings {
  return {
    captureArea: 'PrintScreen',
    captureScreen: 'Ctrl+PrintScreen',
    captureWindow: 'Alt+PrintScreen',
    recordVideo: 'Shift+PrintScreen',
  }
}

export const useHotkeysStore = defineStore('hotkeys', () => {
  // What the back end reports for each action; "pending" until its first status arrives.
  const bindings = ref<ShortcutBinding[]>([
    { action: 'capture-area', shortcut: 'PrintScreen', status: 'pending' },
    { action: 'capture-screen', shortcut: 'Ctrl + PrintScreen', status: 'pending' },
    { action: 'capture-window', shortcut: 'Alt + PrintScreen', status: 'pending' },
    { action: 'record-video', shortcut: 'Shift + PrintScreen', status: 'pending' },
  ])

  function getBinding(action: string): ShortcutBinding | undefined {
    return bindings.value.find((binding) => binding.action === action)
  }

  function updateStatus(status: HotkeyStatus): void {
    const binding = getBinding(status.action)
    if (!binding) return
    binding.shortcut = status.shortcut
    binding.status = status.status
    if (status.message === null) delete binding.message
    else binding.message = status.message
  }

  return { bindings, getBinding, updateStatus }
})
