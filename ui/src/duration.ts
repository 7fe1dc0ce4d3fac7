// The length of a recording or of a span of time as the History cards and the recording bar
// show it.

const twoDigits = (value: number): string => String(value).padStart(2, '0')

/** m:ss, or h:mm:ss from one hour on; a negative span reads 0:00. */
export function formatDuration(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000))
  const hours = Math.floor(seconds / 3600)
  const minutes = Math.floor((seconds % 3600) / 60)
  const rest = seconds % 60
  return hours > 0
    ? `${hours}:${twoDigits(minutes)}:${twoDigits(rest)}`
    : `${minutes}:${twoDigits(rest)}`
}
