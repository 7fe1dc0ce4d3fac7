// The editor's diagnostic lines: printed to the console and written into the application log.
// The page never waits for the log's answer nor minds a failure.
import { invoke } from '../channel'
import type { EditorDocument } from './model'

function send(message: string): void {
  console.info(message)
  invoke('log_editor_debug_command', { message }).catch(() => undefined)
}

export function logEditorSelect(text: string): void {
  send(`[editor-select] ${text}`)
}

export interface EditorStateSnapshot {
  document: EditorDocument | null
  past: readonly unknown[]
  future: readonly unknown[]
  selectedId: string | null
}

export function logEditorState(stage: string, state: EditorStateSnapshot): void {
  const details = {
    stage,
    annotations: (state.document?.annotations ?? []).map((annotation) => annotation.id),
    undoStack: state.past.length,
    redoStack: state.future.length,
    selectedAnnotationId: state.selectedId,
  }
  send(`[editor-debug] ${JSON.stringify(details)}`)
}

export function logEditorDelete(text: string): void {
  send(`[editor-delete] ${text}`)
}

export function logEditorExport(text: string): void {
  send(`[editor-export] ${text}`)
}
