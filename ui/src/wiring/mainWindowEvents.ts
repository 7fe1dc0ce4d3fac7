// Turns the back end's events into store changes, view switches and toasts in the main window.
import { invoke, listen } from '../channel'
import { translate } from '../i18n'
import { formatShortcut } from '../hotkeys/shortcuts'
import { describeError, isAppError } from '../i18n/errors'
import type { useCaptureStore } from '../stores/capture'
import { useHistoryStore } from '../stores/history'
import type { HotkeyStatus, useHotkeysStore } from '../stores/hotkeys'
import type { useNavigationStore } from '../stores/navigation'
import { useSettingsStore } from '../stores/settings'
import type { useToastStore } from '../stores/toast'
import { isUpdateInfo, useUpdatesStore } from '../stores/updates'
import {
  isCaptureCompleted,
  isCaptureUploaded,
  isHotkeyStatus,
  isUploadProgress,
  isVideoSaved,
  uploadErrorCodes,
} from './payloads'

type Toasts = ReturnType<typeof useToastStore>
type Hotkeys = ReturnType<typeof useHotkeysStore>
type Capture = ReturnType<typeof useCaptureStore>
type Navigation = ReturnType<typeof useNavigationStore>

const t = translate as unknown as (key: string, named?: Record<string, unknown>) => string

/** A handler that first checks its payload; a failing payload is dropped with `line` (if any). */
function checked<T>(
  check: (value: unknown) => value is T,
  line: string | null,
  react: (payload: T) => void,
) {
  return (event: { payload: unknown }) => {
    if (!check(event.payload)) {
      if (line) console.error(line, event.payload)
      return
    }
    react(event.payload)
  }
}

const anything = (_: unknown): _ is unknown => true

export async function wireMainWindowEvents(
  toasts: Toasts,
  hotkeys: Hotkeys,
  capture: Capture,
  navigation: Navigation,
): Promise<void> {
  const notificationsOn = () => useSettingsStore().capture.notificationsEnabled

  function applyStatus(status: HotkeyStatus): void {
    hotkeys.updateStatus(status)
    if (status.status === 'conflict') {
      const title = t('notifications.hotkeyUnavailable')
      const message =
        typeof status.message === 'string'
          ? status.message
          : t('settings.hotkeyHeldElsewhere', { shortcut: formatShortcut(status.shortcut) })
      toasts.notify(title, message, 'warning')
    }
  }

  const listeners: Array<[string, (event: { payload: unknown }) => void]> = [
    [
      'kestrova://hotkey-status',
      checked(isHotkeyStatus, '[Kestrova Native] invalid hotkey status payload', applyStatus),
    ],
    [
      'kestrova://capture-completed',
      checked(
        isCaptureCompleted,
        '[Kestrova Native] invalid capture completed payload',
        (payload) => {
          capture.setCurrentCapture(payload)
          navigation.setView('editor')
          if (notificationsOn())
            toasts.notify(
              t('notifications.saved'),
              `${payload.width} × ${payload.height}`,
              'success',
            )
        },
      ),
    ],
    [
      'kestrova://capture-uploaded',
      checked(
        isCaptureUploaded,
        '[Kestrova Native] invalid capture uploaded payload',
        (payload) => {
          // The payload names the cloud copy, not the capture: an ended upload clears every bar
          // the page's own uploads do not own.
          useHistoryStore().dropUnownedProgress()
          if (notificationsOn())
            toasts.notify(t('notifications.linkCopied'), payload.copiedUrl, 'success')
        },
      ),
    ],
    [
      'kestrova://capture-error',
      checked(isAppError, '[Kestrova Native] invalid capture error payload', (payload) => {
        const uploadFailed = uploadErrorCodes.includes(payload.code)
        if (uploadFailed) useHistoryStore().dropUnownedProgress()
        toasts.notify(
          t(uploadFailed ? 'notifications.uploadError' : 'notifications.captureError'),
          describeError(payload),
          'error',
        )
      }),
    ],
    [
      'kestrova://update-available',
      checked(isUpdateInfo, '[Kestrova Native] invalid update payload', (payload) => {
        useUpdatesStore().found(payload)
        toasts.notify(
          t('notifications.updateAvailable', { version: payload.version }),
          t('notifications.updateAvailableNote'),
          'info',
        )
      }),
    ],
    [
      'kestrova://video-saved',
      checked(isVideoSaved, '[Kestrova Native] invalid video payload', (payload) => {
        toasts.notify(t('video.saved'), payload.path, 'success')
      }),
    ],
    [
      'kestrova://video-uploading',
      checked(anything, null, () =>
        toasts.notify(t('history.uploading'), t('history.uploadingVideoNote'), 'info'),
      ),
    ],
    [
      'kestrova://upload-progress',
      checked(isUploadProgress, null, (payload) =>
        useHistoryStore().setProgress(payload.id, payload.sent, payload.total),
      ),
    ],
    ['kestrova://navigate-history', checked(anything, null, () => navigation.setView('history'))],
    ['kestrova://navigate-settings', checked(anything, null, () => navigation.setView('settings'))],
  ]

  // One after the other: a failed registration stops the rest (the caller logs it).
  for (const [event, handler] of listeners) await listen(event, handler)

  try {
    const statuses = await invoke<unknown>('get_hotkey_statuses')
    if (!Array.isArray(statuses)) throw new Error('expected an array')
    for (const item of statuses) {
      if (isHotkeyStatus(item)) applyStatus(item)
      else console.error('[Kestrova Native] invalid initial hotkey payload', item)
    }
  } catch (error) {
    console.error('[Kestrova Native] initial hotkey status request failed', error)
  }
}
