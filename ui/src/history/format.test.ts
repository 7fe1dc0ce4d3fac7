import { beforeAll, describe, expect, it } from 'vitest'
import type { CatalogRecord } from '../stores/history'
import {
  calendarDaysAgo,
  formatCardDateTime,
  formatCardTime,
  matchesHistoryFilter,
  parseRfc3339,
} from './format'

// A zone with daylight-saving changes (2026: forward on 29 March, back on 25 October).
beforeAll(() => {
  process.env.TZ = 'Europe/Kyiv'
})

const local = (text: string) => new Date(text).getTime()

function record(createdAt: string, favorite = false): CatalogRecord {
  return { id: 'c', filePath: '/c.png', width: 1, height: 1, createdAt, source: 'screen', favorite }
}

describe('calendarDaysAgo', () => {
  it.each([
    [
      '23:59 the evening before is one day at midnight',
      '2026-12-15T23:59:00+02:00',
      '2026-12-16T00:00:00',
      1,
    ],
    [
      'one minute before midnight is still today',
      '2026-12-15T00:00:00+02:00',
      '2026-12-15T23:59:00',
      0,
    ],
    [
      'six calendar days, early capture, late now',
      '2026-12-10T00:01:00+02:00',
      '2026-12-16T23:59:00',
      6,
    ],
    [
      'seven calendar days, late capture, early now',
      '2026-12-09T23:59:00+02:00',
      '2026-12-16T00:01:00',
      7,
    ],
    [
      'a UTC time that is already the next local day',
      '2026-12-15T22:30:00Z',
      '2026-12-16T09:00:00',
      0,
    ],
    ['the day before the spring change', '2026-03-28T12:00:00+02:00', '2026-03-29T23:00:00', 1],
    ['the day before the autumn change', '2026-10-24T12:00:00+03:00', '2026-10-25T23:00:00', 1],
    ['across the spring change, a week', '2026-03-25T10:00:00+02:00', '2026-04-01T10:00:00', 7],
    ['a future capture', '2026-12-17T10:00:00+02:00', '2026-12-16T10:00:00', -1],
  ])('%s', (_, createdAt, now, days) => {
    expect(calendarDaysAgo(createdAt, local(now))).toBe(days)
  })

  it.each(['', 'yesterday', '2026-12-16', '2026-13-01T00:00:00Z', '12', '2026-12-16T10:00:00'])(
    '%j does not parse',
    (text) => {
      expect(calendarDaysAgo(text, Date.now())).toBeNull()
      expect(parseRfc3339(text)).toBeNull()
    },
  )

  it('reads fractions of any length, a lower-case t and z, and a blank separator', () => {
    const expected = Date.UTC(2026, 11, 16, 6, 15, 0, 123)
    expect(parseRfc3339('2026-12-16T06:15:00.123456789Z')).toBe(expected)
    expect(parseRfc3339('2026-12-16t08:15:00.12300+02:00')).toBe(expected)
    expect(parseRfc3339('2026-12-16 06:15:00.123z')).toBe(expected)
  })
})

// What the dates meant before the quick reading of the program's own form: the pattern, then
// Date.parse of the canonical text.
function canonicalTime(text: string): number | null {
  const parts = /^(\d{4}-\d{2}-\d{2})[Tt ](\d{2}:\d{2}:\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/.exec(
    text,
  )
  if (!parts) return null
  const fraction = (parts[3] ?? '.000').slice(1).padEnd(3, '0').slice(0, 3)
  const time = Date.parse(`${parts[1]}T${parts[2]}.${fraction}${parts[4].toUpperCase()}`)
  return Number.isNaN(time) ? null : time
}

function midnightOf(time: number): number {
  const date = new Date(time)
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime()
}

describe('reading many dates', () => {
  it.each([
    '2026-12-16T10:20:30.456+02:00',
    '2026-12-16T10:20:30+02:00',
    '2026-12-16T10:20:30.4-05:30',
    '2026-12-16T10:20:30.4567891Z',
    '2026-12-16t10:20:30z',
    '2026-12-16 10:20:30.000-00:00',
    '2026-12-31T23:59:59.999+23:59',
    '2026-01-01T00:00:00.000-23:59',
    '2024-02-29T12:00:00Z',
    '2026-02-29T12:00:00Z',
    '2026-04-31T12:00:00Z',
    '2026-04-30T24:00:00Z',
    '2026-04-30T23:60:00Z',
    '2026-04-30T23:59:60Z',
    '2026-04-30T12:00:00+24:00',
    '2026-04-30T12:00:00+02:60',
    '2026-00-10T12:00:00Z',
    '2026-12-00T12:00:00Z',
    '0099-12-16T10:20:30Z',
    '2026-12-16T10:20:30.Z',
    '2026-12-16T10:20:30+0200',
    '2026-12-16T10:20:30.123',
    '2026-12-16T10:20:30.123+02:00 ',
    '２026-12-16T10:20:30Z',
    '2026-1a-16T10:20:30Z',
  ])('%j reads as Date.parse of its canonical form', (text) => {
    expect(parseRfc3339(text)).toBe(canonicalTime(text))
  })

  it('days ago and the date filters, by the midnights of the week, follow the local dates compared', () => {
    // Every 37 minutes across each change of the clocks, from a now at several hours of the day.
    const changes: Array<[string, string[]]> = [
      ['2026-03-18', ['2026-03-29T00:00:00', '2026-03-31T13:30:00', '2026-04-03T23:59:59']],
      ['2026-10-14', ['2026-10-25T03:30:00', '2026-10-27T00:00:00', '2026-10-30T23:59:59']],
    ]
    for (const [from, nows] of changes) {
      const start = local(`${from}T00:00:00`)
      for (const now of nows.map(local)) {
        for (let time = start; time < start + 19 * 86_400_000; time += 37 * 60_000) {
          const text = new Date(time).toISOString()
          const expected = Math.round((midnightOf(now) - midnightOf(time)) / 86_400_000)
          expect([text, calendarDaysAgo(text, now)]).toEqual([text, expected])
          const passes = ['today', 'yesterday', 'last-week'].map((filter) =>
            matchesHistoryFilter(record(text), filter, now),
          )
          expect([text, passes]).toEqual([
            text,
            [expected === 0, expected === 1, expected >= 0 && expected < 7],
          ])
        }
      }
    }
  })
})

describe('matchesHistoryFilter', () => {
  const now = local('2026-12-16T12:00:00')
  const cases: Array<[string, CatalogRecord, Record<string, boolean>]> = [
    [
      'today',
      record('2026-12-16T01:00:00+02:00'),
      { today: true, yesterday: false, 'last-week': true },
    ],
    [
      'yesterday',
      record('2026-12-15T23:59:00+02:00'),
      { today: false, yesterday: true, 'last-week': true },
    ],
    [
      'six days ago',
      record('2026-12-10T08:00:00+02:00'),
      { today: false, yesterday: false, 'last-week': true },
    ],
    [
      'seven days ago',
      record('2026-12-09T08:00:00+02:00'),
      { today: false, yesterday: false, 'last-week': false },
    ],
    [
      'tomorrow',
      record('2026-12-17T08:00:00+02:00'),
      { today: false, yesterday: false, 'last-week': false },
    ],
    [
      'an unparsable date',
      record('not a date'),
      { today: false, yesterday: false, 'last-week': false },
    ],
  ]
  it.each(cases)('%s', (_, entry, expected) => {
    for (const [filter, passes] of Object.entries(expected)) {
      expect([filter, matchesHistoryFilter(entry, filter, now)]).toEqual([filter, passes])
    }
    expect(matchesHistoryFilter(entry, 'all', now)).toBe(true)
    expect(matchesHistoryFilter(entry, 'favorites', now)).toBe(false)
  })

  it('favorites takes only the marked, whatever their date', () => {
    expect(matchesHistoryFilter(record('not a date', true), 'favorites', now)).toBe(true)
    expect(matchesHistoryFilter(record('2020-01-01T00:00:00Z', true), 'favorites', now)).toBe(true)
  })
})

describe('card times', () => {
  it.each([
    ['en', '08:15 AM'],
    ['ru', '08:15'],
    ['uk', '08:15'],
  ])('%s shows a two-digit hour and minute', (locale, text) => {
    expect(formatCardTime('2026-12-16T06:15:00.123Z', locale)).toBe(text)
  })

  it('the tooltip has the medium date and the short time', () => {
    expect(formatCardDateTime('2026-12-16T06:15:00Z', 'en')).toBe('Dec 16, 2026, 8:15 AM')
    expect(formatCardDateTime('2026-12-16T06:15:00Z', 'ru')).toMatch(/^16 дек\. 2026 г\., 08:15$/)
  })

  it('an unparsable date shows a dash and keeps the raw text as the tooltip', () => {
    expect(formatCardTime('when?', 'en')).toBe('—')
    expect(formatCardDateTime('when?', 'en')).toBe('when?')
  })
})
