// Dates, filters and durations of the History cards; no framework, so the recording bar and the
// tests use them as they are.
import type { CatalogRecord } from '../stores/history'

const dayMs = 86_400_000
const rfc3339 = /^(\d{4}-\d{2}-\d{2})[Tt ](\d{2}:\d{2}:\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/

/** The point in time of an RFC 3339 text, or null when the text is not one. */
export function parseRfc3339(text: string): number | null {
  const parts = rfc3339.exec(text)
  if (!parts) return null
  // Date.parse reads only this canonical form the same way in every engine.
  const fraction = (parts[3] ?? '.000').slice(1).padEnd(3, '0').slice(0, 3)
  const zone = parts[4].toUpperCase()
  const time = Date.parse(`${parts[1]}T${parts[2]}.${fraction}${zone}`)
  return Number.isNaN(time) ? null : time
}

function localMidnight(time: number): number {
  const date = new Date(time)
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime()
}

// A filter pass compares every capture of the catalog with one `now`: each capture's midnight
// is worked out once per date text, and now's once per pass.
const captureMidnights = new Map<string, number | null>()
const captureMidnightsLimit = 100_000
let lastNow = { time: NaN, midnight: NaN }

function captureMidnight(createdAt: string): number | null {
  let midnight = captureMidnights.get(createdAt)
  if (midnight === undefined) {
    const time = parseRfc3339(createdAt)
    midnight = time === null ? null : localMidnight(time)
    if (captureMidnights.size >= captureMidnightsLimit) captureMidnights.clear()
    captureMidnights.set(createdAt, midnight)
  }
  return midnight
}

function nowMidnight(now: number): number {
  if (lastNow.time !== now) lastNow = { time: now, midnight: localMidnight(now) }
  return lastNow.midnight
}

/** Calendar days from the capture's local date to now's; rounding absorbs 23- and 25-hour days. */
export function calendarDaysAgo(createdAt: string, now: Date | number): number | null {
  const midnight = captureMidnight(createdAt)
  if (midnight === null) return null
  return Math.round((nowMidnight(Number(now)) - midnight) / dayMs)
}

export function matchesHistoryFilter(record: CatalogRecord, filter: string, now: Date | number): boolean {
  if (filter === 'favorites') return record.favorite === true
  if (filter !== 'today' && filter !== 'yesterday' && filter !== 'last-week') return true
  const days = calendarDaysAgo(record.createdAt, now)
  if (days === null) return false
  if (filter === 'today') return days === 0
  if (filter === 'yesterday') return days === 1
  return days >= 0 && days < 7
}

// Making a formatter costs far more than using one, and a grid asks for two per card.
const formatters = new Map<string, Intl.DateTimeFormat>()

function formatter(locale: string, style: 'time' | 'dateTime'): Intl.DateTimeFormat {
  const key = `${style} ${locale}`
  let found = formatters.get(key)
  if (!found) {
    const options: Intl.DateTimeFormatOptions =
      style === 'time' ? { hour: '2-digit', minute: '2-digit' } : { dateStyle: 'medium', timeStyle: 'short' }
    found = new Intl.DateTimeFormat(locale, options)
    formatters.set(key, found)
  }
  return found
}

export function formatCardTime(createdAt: string, locale: string): string {
  const time = parseRfc3339(createdAt)
  return time === null ? '—' : formatter(locale, 'time').format(time)
}

export function formatCardDateTime(createdAt: string, locale: string): string {
  const time = parseRfc3339(createdAt)
  return time === null ? createdAt : formatter(locale, 'dateTime').format(time)
}

const twoDigits = (value: number): string => String(value).padStart(2, '0')

/** m:ss, or h:mm:ss from one hour on; a negative span reads 0:00. */
export function formatDuration(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000))
  const hours = Math.floor(seconds / 3600)
  const minutes = Math.floor((seconds % 3600) / 60)
  const rest = seconds % 60
  return hours > 0 ? `${hours}:${twoDigits(minutes)}:${twoDigits(rest)}` : `${minutes}:${twoDigits(rest)}`
}
