// Shape checks for what the recorder sends the bar; anything else is dropped by the bar.

export interface VideoStatus {
  recording: boolean
  startedAtMs: number
}

/** The payload of "kestrova://video-started": the start in Unix milliseconds. */
export function isVideoStart(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0
}

export function isVideoStatus(value: unknown): value is VideoStatus {
  if (typeof value !== 'object' || value === null) return false
  const status = value as Record<string, unknown>
  return (
    typeof status.recording === 'boolean' &&
    typeof status.startedAtMs === 'number' &&
    Number.isFinite(status.startedAtMs)
  )
}
