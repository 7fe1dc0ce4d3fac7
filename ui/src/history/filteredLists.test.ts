import { describe, expect, it } from 'vitest'
import { ref, shallowRef } from 'vue'
import type { CatalogRecord } from '../stores/history'
import { settle } from '../testing/mountWith'
import { matchesHistoryFilter } from './format'
import { useFilteredLists } from './filteredLists'

const now = new Date(2026, 11, 17, 9, 30).getTime()
const hour = 3_600_000

// Two weeks of captures, one every seven hours, every fifth a favourite.
const catalog: CatalogRecord[] = Array.from({ length: 48 }, (_, i) => ({
  id: `c${i}`,
  filePath: `/captures/c${i}.png`,
  width: 800,
  height: 600,
  createdAt: new Date(now - i * 7 * hour).toISOString(),
  source: 'region',
  favorite: i % 5 === 0,
}))

const filters = ['all', 'today', 'yesterday', 'last-week', 'favorites', 'unknown']
const expected = (records: readonly CatalogRecord[], filter: string, at: number) =>
  records.filter((record) => matchesHistoryFilter(record, filter, at)).map((record) => record.id)

function lists(records = catalog) {
  const shown = shallowRef<readonly CatalogRecord[]>(records)
  const clock = ref(now)
  const { filtered } = useFilteredLists(
    () => shown.value,
    () => clock.value,
    10,
  )
  const ids = (filter: string) => filtered(filter).map((record) => record.id)
  return { shown, clock, ids }
}

describe('useFilteredLists', () => {
  it.each(filters)('"%s" lists the passing records in order, made ahead or not', async (filter) => {
    const { ids } = lists()
    const passing = expected(catalog, filter, now)
    expect(ids(filter)).toEqual(passing)
    await settle(10)
    expect(ids(filter)).toEqual(passing)
  })

  it.each<[string, (state: ReturnType<typeof lists>) => void, () => [CatalogRecord[], number]]>([
    [
      'a new list of records',
      (state) => (state.shown.value = catalog.slice(5)),
      () => [catalog.slice(5), now],
    ],
    [
      'the clock past midnight',
      (state) => (state.clock.value = now + 15 * hour),
      () => [catalog, now + 15 * hour],
    ],
  ])('after %s no list made for the old one is given', async (_, change, after) => {
    const state = lists()
    await settle(10)
    change(state)
    const [records, at] = after()
    const seen = () => ['today', 'yesterday', 'favorites'].map((filter) => state.ids(filter))
    const fresh = ['today', 'yesterday', 'favorites'].map((filter) => expected(records, filter, at))
    expect(seen()).toEqual(fresh)
    await settle(10)
    expect(seen()).toEqual(fresh)
  })
})
