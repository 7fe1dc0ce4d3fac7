// Shape checks for what the recorder sends the bar; anything else is dropped by the bar.
import { isObject } from '../fields'

export interface VideoStatus {
  recording: boolean
  startedAtMs: number
}

/** The payload of "kestrova://video-started": the start in Unix milliseconds. */
export function isVideoStart(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0
}

export function isVideoStatus(value: unknown): value is VideoStatus {
  return (
    isObject(value) &&
    typeof value.recording === 'boolean' &&
    typeof value.startedAtMs === 'number' &&
    Number.isFinite(value.startedAtMs)
  )
}
