import { invoke } from '../channel'

/** Writes a line into the application log; the page never waits for it nor minds a failure. */
export function overlayLog(text: string): void {
  invoke('log_editor_debug_command', { message: `[overlay] ${text}` }).catch(() => undefined)
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  try {
    return JSON.stringify(error)
  } catch {
    return String(error)
  }
}
