import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../channel'
import { applyLocale, isSupportedLocale, type AppLocale } from '../i18n'
import { defaultHotkeys, type HotkeySettings } from './hotkeys'

export type AfterCaptureAction =
  | 'open-editor'
  | 'copy-image-to-clipboard'
  | 'save-locally'
  | 'upload-and-copy-share-link'
  | 'upload-and-copy-direct-link'
export type SelectionConfirmationMode = 'immediate' | 'manual'
export type PngCompression = 'fast' | 'balanced' | 'maximum'

export interface CaptureSettings {
  afterCaptureAction: AfterCaptureAction
  selectionConfirmationMode: SelectionConfirmationMode
  locale: AppLocale
  launchAtLogin: boolean
  notificationsEnabled: boolean
  saveDirectory: string | null
  pngCompression: PngCompression
  keepLocal: boolean
  hotkeys: HotkeySettings
}

export function defaultCaptureSettings(): CaptureSettings {
  return {
    afterCaptureAction: 'open-editor',
    selectionConfirmationMode: 'immediate',
    locale: 'ru',
    launchAtLogin: false,
    notificationsEnabled: true,
    saveDirectory: null,
    pngCompression: 'balanced',
    keepLocal: true,
    hotkeys: defaultHotkeys(),
  }
}

export const useSettingsStore = defineStore('settings', () => {
  const capture = ref<CaptureSettings>(defaultCaptureSettings())
  const resolvedSaveDirectory = ref('')
  const loaded = ref(false)

  // One read at a time: whoever asks while a read runs shares it, so a late answer of a second
  // read can never land over a change made after the first one.
  let pendingLoad: Promise<void> | null = null

  function load(): Promise<void> {
    pendingLoad ??= readStored().finally(() => {
      pendingLoad = null
    })
    return pendingLoad
  }

  async function readStored(): Promise<void> {
    const answer = await invoke<Partial<CaptureSettings>>('get_capture_settings_command')
    const merged = { ...defaultCaptureSettings(), ...answer } as CaptureSettings
    merged.locale = isSupportedLocale(answer?.locale) ? answer.locale : 'ru'
    capture.value = merged
    applyLocale(merged.locale)
    await refreshSaveDirectory()
    loaded.value = true
  }

  // A page whose settings never loaded must not write its defaults over the user's file:
  // every change first loads them again, and is refused when that fails.
  async function ensureLoaded(): Promise<void> {
    if (!loaded.value) await load()
  }

  async function refreshSaveDirectory(): Promise<void> {
    try {
      const folder = await invoke<unknown>('resolved_save_directory_command')
      resolvedSaveDirectory.value = typeof folder === 'string' ? folder : ''
    } catch {
      resolvedSaveDirectory.value = ''
    }
  }

  async function save(): Promise<void> {
    await invoke('save_capture_settings_command', { settings: capture.value })
  }

  /**
   * Saves the change `change` makes of the stored settings (loaded first when they are not);
   * a change that answers null saves nothing.
   */
  async function updateCapture(
    change: (stored: CaptureSettings) => Partial<CaptureSettings> | null,
  ): Promise<void> {
    await ensureLoaded()
    const previous = capture.value
    const patch = change(previous)
    if (patch === null) return
    capture.value = { ...previous, ...patch }
    try {
      await save()
    } catch (error) {
      capture.value = previous
      throw error
    }
  }

  function setCapture(patch: Partial<CaptureSettings>): Promise<void> {
    return updateCapture(() => patch)
  }

  async function pickSaveDirectory(): Promise<void> {
    await ensureLoaded()
    const folder = await invoke<string | null>('pick_save_directory_command')
    if (!folder) return
    await setCapture({ saveDirectory: folder })
    await refreshSaveDirectory()
  }

  async function resetSaveDirectory(): Promise<void> {
    await setCapture({ saveDirectory: null })
    await refreshSaveDirectory()
  }

  async function setLocale(locale: AppLocale): Promise<void> {
    await ensureLoaded()
    capture.value.locale = locale
    applyLocale(locale)
    await invoke('set_locale', { locale })
  }

  return {
    capture,
    resolvedSaveDirectory,
    loaded,
    load,
    ensureLoaded,
    refreshSaveDirectory,
    save,
    setCapture,
    updateCapture,
    pickSaveDirectory,
    resetSaveDirectory,
    setLocale,
  }
})
