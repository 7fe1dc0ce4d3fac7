// Dates and filters of the History cards; no framework, so the tests use them as they are.
import type { CatalogRecord } from '../stores/history'

const dayMs = 86_400_000
const rfc3339 = /^(\d{4}-\d{2}-\d{2})[Tt ](\d{2}:\d{2}:\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/

/** The point in time of an RFC 3339 text, or null when the text is not one. */
export function parseRfc3339(text: string): number | null {
  return plainRfc3339(text) ?? parsedRfc3339(text)
}

function parsedRfc3339(text: string): number | null {
  const parts = rfc3339.exec(text)
  if (!parts) return null
  // Date.parse reads only this canonical form the same way in every engine.
  const fraction = (parts[3] ?? '.000').slice(1).padEnd(3, '0').slice(0, 3)
  const zone = parts[4].toUpperCase()
  const time = Date.parse(`${parts[1]}T${parts[2]}.${fraction}${zone}`)
  return Number.isNaN(time) ? null : time
}

const digitAt = (text: string, at: number): number => {
  const code = text.charCodeAt(at) - 48 // '0'
  return code >= 0 && code <= 9 ? code : NaN
}
const numberAt = (text: string, at: number, length: number): number => {
  let value = 0
  for (let i = at; i < at + length; i++) value = value * 10 + digitAt(text, i)
  return value
}
const monthDays = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
const leapYear = (year: number): boolean => (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0
const daysInMonth = (year: number, month: number): number =>
  month === 2 && leapYear(year) ? 29 : monthDays[month - 1]

/**
 * The same point in time worked out from the digits, for the texts whose every field is in the
 * range where all engines read them alike (the form the program writes); undefined for any
 * other text, which `parsedRfc3339` then reads. Reading ten thousand dates this way takes a
 * fraction of the time.
 */
function plainRfc3339(text: string): number | undefined {
  const separator = text[10]
  if (separator !== 'T' && separator !== 't' && separator !== ' ') return undefined
  if (text[4] !== '-' || text[7] !== '-' || text[13] !== ':' || text[16] !== ':') return undefined
  let at = 19
  let milliseconds = 0
  if (text[at] === '.') {
    const first = ++at
    while (!Number.isNaN(digitAt(text, at))) at++
    if (at === first) return undefined
    for (let i = first; i < first + 3; i++)
      milliseconds = milliseconds * 10 + (i < at ? digitAt(text, i) : 0)
  }
  let offsetMinutes = 0
  const zone = text[at]
  if (zone === 'Z' || zone === 'z') {
    if (text.length !== at + 1) return undefined
  } else if (zone === '+' || zone === '-') {
    if (text.length !== at + 6 || text[at + 3] !== ':') return undefined
    const hours = numberAt(text, at + 1, 2)
    const minutes = numberAt(text, at + 4, 2)
    if (!(hours <= 23 && minutes <= 59)) return undefined
    offsetMinutes = (zone === '+' ? 1 : -1) * (hours * 60 + minutes)
  } else {
    return undefined
  }
  const year = numberAt(text, 0, 4)
  const month = numberAt(text, 5, 2)
  const day = numberAt(text, 8, 2)
  const hour = numberAt(text, 11, 2)
  const minute = numberAt(text, 14, 2)
  const second = numberAt(text, 17, 2)
  // NaN fails every one of these comparisons.
  if (!(year >= 100 && month >= 1 && month <= 12 && hour <= 23 && minute <= 59 && second <= 59))
    return undefined
  if (!(day >= 1 && day <= daysInMonth(year, month))) return undefined
  return Date.UTC(year, month - 1, day, hour, minute, second, milliseconds) - offsetMinutes * 60_000
}

function localMidnight(time: number): number {
  const date = new Date(time)
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime()
}

// A filter pass compares every capture of the catalog with one `now`: each date text is read
// once (its midnight worked out once too, when needed), and the local midnights of now's week
// once per pass.
interface CaptureDate {
  time: number | null
  midnight?: number
}
const captureDates = new Map<string, CaptureDate>()
const captureDatesLimit = 100_000

function captureDate(createdAt: string): CaptureDate {
  let date = captureDates.get(createdAt)
  if (date === undefined) {
    date = { time: parseRfc3339(createdAt) }
    if (captureDates.size >= captureDatesLimit) captureDates.clear()
    captureDates.set(createdAt, date)
  }
  return date
}

// midnights[0] is tomorrow's local midnight, midnights[k] the one k − 1 days before today.
let week = { now: NaN, midnights: [] as number[] }

function midnightsAround(now: number): number[] {
  if (week.now !== now) {
    const date = new Date(now)
    const midnights: number[] = []
    for (let back = -1; back <= 7; back++) {
      midnights.push(new Date(date.getFullYear(), date.getMonth(), date.getDate() - back).getTime())
    }
    week = { now, midnights }
  }
  return week.midnights
}

// The days ago of a capture within now's week (tomorrow, −1, to seven days ago), placed between
// the week's midnights without working out its own local date; undefined outside that week,
// null when the date does not parse.
function daysWithinWeek(date: CaptureDate, now: number): number | null | undefined {
  const time = date.time
  if (time === null) return null
  const midnights = midnightsAround(now)
  if (time >= midnights[0] || time < midnights[midnights.length - 1]) return undefined
  let k = 1
  while (time < midnights[k]) k++
  return Math.round((midnights[1] - midnights[k]) / dayMs)
}

/** Calendar days from the capture's local date to now's; rounding absorbs 23- and 25-hour days. */
export function calendarDaysAgo(createdAt: string, now: Date | number): number | null {
  const date = captureDate(createdAt)
  const days = daysWithinWeek(date, Number(now))
  if (days !== undefined) return days
  const midnight = (date.midnight ??= localMidnight(date.time!))
  return Math.round((midnightsAround(Number(now))[1] - midnight) / dayMs)
}

export function matchesHistoryFilter(
  record: CatalogRecord,
  filter: string,
  now: Date | number,
): boolean {
  if (filter === 'favorites') return record.favorite === true
  if (filter !== 'today' && filter !== 'yesterday' && filter !== 'last-week') return true
  // Outside now's week (or unparsable) a capture passes no date filter.
  const days = daysWithinWeek(captureDate(record.createdAt), Number(now))
  if (days === null || days === undefined) return false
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
      style === 'time'
        ? { hour: '2-digit', minute: '2-digit' }
        : { dateStyle: 'medium', timeStyle: 'short' }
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
