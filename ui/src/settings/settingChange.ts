import { useI18n } from 'vue-i18n'
import { describeError } from '../i18n/errors'
import { useSettingsStore, type CaptureSettings } from '../stores/settings'
import { useToastStore } from '../stores/toast'

/**
 * What every Settings control does with a change: run the store's action and, when it fails,
 * tell the user in an error toast (the store has already put its state back by then).
 */
export function useSettingChange() {
  const { t, te } = useI18n()
  const settings = useSettingsStore()
  const toasts = useToastStore()

  function errorText(error: unknown): string {
    return describeError(error, t as never, te)
  }

  async function runSettingChange(action: () => Promise<void>): Promise<void> {
    try {
      await action()
    } catch (error) {
      toasts.notify(t('settings.saveError'), errorText(error), 'error')
    }
  }

  function setCapture(patch: Partial<CaptureSettings>): Promise<void> {
    return runSettingChange(() => settings.setCapture(patch))
  }

  /** A change judged on the stored settings, which are loaded first when they are not. */
  function updateCapture(
    change: (stored: CaptureSettings) => Partial<CaptureSettings> | null,
  ): Promise<void> {
    return runSettingChange(() => settings.updateCapture(change))
  }

  return { errorText, runSettingChange, setCapture, updateCapture }
}

/**
 * Puts the check of a radio group back on the stored choice once its change has settled. The
 * browser moves the check before the change is saved, and a refused change leaves the store,
 * and so what the page renders, as it was: without this the new choice would stay checked.
 */
export function showStoredChoice(radio: HTMLInputElement, stored: string): void {
  for (const input of radio.ownerDocument.getElementsByName(radio.name)) {
    if (input instanceof HTMLInputElement) input.checked = input.value === stored
  }
}
