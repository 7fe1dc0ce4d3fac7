// The History grid's filtered lists, made ahead. A filter's list is every record of the catalog
// tested against it: ten thousand tests in the frame after a press on a filter. Once a list of
// records is in, the lists of every filter are made in the background, a slice of records per
// task, and a press then finds its list made; a press before they are finds it made on the spot.
import { watch } from 'vue'
import { nextTask } from '../frames'
import type { CatalogRecord } from '../stores/history'
import { matchesHistoryFilter } from './format'

const madeAhead = ['today', 'yesterday', 'last-week', 'favorites']

interface MadeLists {
  records: readonly CatalogRecord[]
  now: number
  lists: Map<string, CatalogRecord[]>
}

export function useFilteredLists(
  records: () => readonly CatalogRecord[],
  now: () => number,
  slice = 1000,
) {
  // Lists for one list of records and one `now`; kept out of the reactive state, since taking
  // them instead of making them changes no list.
  let made: MadeLists | null = null
  let making = 0

  async function makeAhead(from: readonly CatalogRecord[], at: number): Promise<void> {
    const run = ++making
    made = null
    const lists = new Map(madeAhead.map((filter) => [filter, [] as CatalogRecord[]]))
    for (let start = 0; start < from.length; start += slice) {
      await nextTask()
      if (run !== making) return
      const end = Math.min(from.length, start + slice)
      for (const [filter, list] of lists) {
        for (let i = start; i < end; i++) {
          if (matchesHistoryFilter(from[i], filter, at)) list.push(from[i])
        }
      }
    }
    made = { records: from, now: at, lists }
  }

  watch([records, now], ([from, at]) => void makeAhead(from, at), { immediate: true })

  /** The records that pass `filter`, in their order. */
  function filtered(filter: string): readonly CatalogRecord[] {
    const from = records()
    if (filter === 'all') return from
    const at = now()
    const list = made?.records === from && made.now === at ? made.lists.get(filter) : undefined
    return list ?? from.filter((record) => matchesHistoryFilter(record, filter, at))
  }

  return { filtered }
}
