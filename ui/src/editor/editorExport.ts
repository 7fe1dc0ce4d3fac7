// Copy and Save of the edited picture: the document rendered at the picture's own size, its
// raw RGBA pixels sent to the back end in one call, the timings logged and a toast shown.
import { assetUrl, invokeRaw } from '../channel'
import { translate } from '../i18n'
import { describeError, isAppError } from '../i18n/errors'
import { useCaptureStore } from '../stores/capture'
import { useAnnotationStore } from './editorStore'
import { useToastStore } from '../stores/toast'
import { logEditorExport } from './editorLog'
import { renderForExport } from './render'

export type ExportCommand = 'copy_editor_png_command' | 'save_editor_png_command'

function failureDetail(failure: unknown): string {
  return isAppError(failure) ? JSON.stringify(failure) : String(failure)
}

/**
 * Renders and sends the picture, unless an export is already running (`state.exporting`,
 * which also disables both buttons while it is set). Reports only through toasts and the log.
 */
export async function exportEditorImage(
  state: { exporting: boolean },
  command: ExportCommand,
  successKey: string,
): Promise<void> {
  if (state.exporting) return
  state.exporting = true
  const toasts = useToastStore()
  try {
    const started = performance.now()
    const document = useAnnotationStore().document
    const capture = useCaptureStore().currentCapture
    if (!document || !capture) throw new Error('No editor document')
    const picture = await renderForExport(document, assetUrl(capture.filePath))
    const rendered = performance.now()
    await invokeRaw(command, picture.rgba, {
      'x-capture-id': `${document.captureId}-edited`,
      'x-width': String(picture.width),
      'x-height': String(picture.height),
    })
    const answered = performance.now()
    logEditorExport(
      `${command} ${picture.width}x${picture.height}: render ${Math.round(rendered - started)} ms, native ${Math.round(answered - rendered)} ms`,
    )
    toasts.notify(translate(successKey), `${picture.width} × ${picture.height}`, 'success')
  } catch (failure) {
    logEditorExport(`${command} failed: ${failureDetail(failure)}`)
    toasts.notify(translate('notifications.exportError'), describeError(failure), 'error')
  } finally {
    state.exporting = false
  }
}
