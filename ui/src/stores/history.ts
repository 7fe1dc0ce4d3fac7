import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import { invoke } from '../channel'
import { describeError } from '../i18n/errors'
import { isObject } from '../fields'
import { framePainted } from '../frames'

export type HistoryFilter = 'all' | 'today' | 'yesterday' | 'last-week' | 'favorites'

export const historyFilters: readonly HistoryFilter[] = [
  'all',
  'today',
  'yesterday',
  'last-week',
  'favorites',
]

export interface CloudCopy {
  id: string
  shareUrl: string
  expiresAt?: string | null
  thumbUrl?: string | null
}

/** One entry of the catalog as the list command answers it. */
export interface CatalogRecord {
  id: string
  kind?: string
  durationSeconds?: number
  filePath: string
  thumbnailPath?: string | null
  width: number
  height: number
  createdAt: string
  source: string
  title?: string | null
  favorite: boolean
  cloud?: CloudCopy | null
}

export interface DeleteFailure {
  id: string
  error: unknown
}

export interface DeleteResult {
  deleted: string[]
  failed: DeleteFailure[]
}

const captureSources = ['region', 'screen', 'window']

/** The fields the view relies on; the optional ones are taken as they come. */
export function isCaptureRecord(value: unknown): value is CatalogRecord {
  return (
    isObject(value) &&
    typeof value.id === 'string' &&
    typeof value.filePath === 'string' &&
    typeof value.width === 'number' &&
    typeof value.height === 'number' &&
    typeof value.createdAt === 'string' &&
    captureSources.includes(String(value.source)) &&
    typeof value.favorite === 'boolean'
  )
}

/** One page of the History grid: the cards shown at first, and each "show more" adds as many. */
export const historyPageSize = 60

export const isCloudOnly = (record: CatalogRecord): boolean =>
  record.filePath === '' && !!record.cloud
export const isVideo = (record: CatalogRecord): boolean => record.kind === 'video'

// A hidden window's page paints no frames; it waits this long instead.
const unpaintedWaitMs = 100

// Resolves once the page has painted what it shows now: the first page's cards are painted
// before the whole list begins to stream in beside them.
const afterNextPaint = (): Promise<void> =>
  Promise.race([
    framePainted(),
    new Promise<void>((resolve) => setTimeout(resolve, unpaintedWaitMs)),
  ])

export const useHistoryStore = defineStore('history', () => {
  // Replaced whole on every change, never changed in place: a catalog of thousands of records
  // stays plain data instead of one reactive proxy per record.
  const items = shallowRef<CatalogRecord[]>([])
  const total = ref(0)
  const loading = ref(false)
  // True while `items` hold only the first page of the running load; the rest is on its way.
  const partial = ref(false)
  const error = ref<string | null>(null)
  const filter = ref<string>('all')
  // Fraction 0..1 of each upload in flight, by capture id, as last reported.
  const progress = ref<Record<string, number>>({})
  // How many of this store's `upload` calls run per capture id; their progress entries are theirs.
  const runningUploads = new Map<string, number>()

  // Changes made to the copy since the page started (a deletion, a merged answer): a list asked
  // for before one of them may not show it yet.
  let changes = 0

  function drop(id: string): void {
    items.value = items.value.filter((item) => item.id !== id)
    changes++
  }

  function lowerTotal(by: number): void {
    total.value = Math.max(0, total.value - by)
  }

  function merge(answer: unknown): void {
    if (!isObject(answer) || typeof answer.id !== 'string') return
    const index = items.value.findIndex((item) => item.id === answer.id)
    if (index < 0) return
    const next = [...items.value]
    next[index] = { ...next[index], ...answer } as CatalogRecord
    items.value = next
    changes++
  }

  // Each load's number: an answer that comes back after a newer load began is dropped.
  let loads = 0
  let running: Promise<void> = Promise.resolve()

  function keep(answer: unknown): void {
    const kept =
      isObject(answer) && Array.isArray(answer.items) ? answer.items.filter(isCaptureRecord) : []
    items.value = kept
    total.value = isObject(answer) && typeof answer.total === 'number' ? answer.total : kept.length
  }

  // Whether a first page already holds every record there is.
  const holdsAll = (page: unknown): boolean =>
    isObject(page) &&
    Array.isArray(page.items) &&
    typeof page.total === 'number' &&
    page.items.length >= page.total

  /**
   * Reads the catalog. A store with nothing to show asks for the first page alone first, which
   * comes back in a fraction of the whole list's time, shows it, and then asks for the whole list
   * behind it; a store that shows a list keeps showing it until the whole new one is in.
   */
  function load(): Promise<void> {
    running = loadAs(++loads)
    return running
  }

  async function loadAs(number: number): Promise<void> {
    const current = () => number === loads
    loading.value = true
    error.value = null
    try {
      if (items.value.length === 0) {
        const page = await invoke<unknown>('list_captures_command', {
          offset: 0,
          limit: historyPageSize,
        })
        if (!current()) return
        keep(page)
        if (holdsAll(page)) return
        partial.value = true
        await afterNextPaint()
        if (!current()) return
      }
      // A list that was on its way while the copy changed is asked for again: it may bring
      // back a record just deleted, or an old value of one just changed.
      for (;;) {
        const seen = changes
        const whole = await invoke<unknown>('list_captures_command', {})
        if (!current()) return
        if (seen !== changes) continue
        keep(whole)
        break
      }
    } catch (failure) {
      if (!current()) return
      error.value = describeError(failure)
      items.value = []
      total.value = 0
    } finally {
      if (current()) {
        partial.value = false
        loading.value = false
      }
    }
  }

  /** Resolves once the latest load has ended, whatever its outcome, newer ones included. */
  async function loaded(): Promise<void> {
    for (let awaited = running; ; awaited = running) {
      await awaited
      if (awaited === running) return
    }
  }

  async function remove(id: string): Promise<void> {
    await invoke('delete_capture_command', { id })
    drop(id)
    lowerTotal(1)
  }

  async function toggleFavorite(id: string): Promise<void> {
    const item = items.value.find((entry) => entry.id === id)
    if (!item) return
    merge(await invoke<unknown>('set_capture_favorite_command', { id, favorite: !item.favorite }))
  }

  async function reveal(path: string): Promise<void> {
    await invoke('reveal_capture_command', { path })
  }

  async function open(id: string): Promise<void> {
    await invoke('open_capture_command', { id })
  }

  async function upload(id: string): Promise<string> {
    runningUploads.set(id, (runningUploads.get(id) ?? 0) + 1)
    try {
      const link = await invoke<string>('upload_capture_command', { id })
      await load()
      return link
    } finally {
      const left = (runningUploads.get(id) ?? 1) - 1
      if (left > 0) runningUploads.set(id, left)
      else runningUploads.delete(id)
      delete progress.value[id]
    }
  }

  function setProgress(id: string, sent: number, total: number): void {
    if (total > 0) progress.value[id] = Math.min(1, sent / total)
  }

  /**
   * Drops the bars of uploads no `upload` of this store owns (the back end's own uploads of
   * recordings). Called when some upload has ended; the events that say so do not name the
   * capture, so every such entry goes, and one still running is back with its next report.
   */
  function dropUnownedProgress(): void {
    for (const id of Object.keys(progress.value)) {
      if (!runningUploads.has(id)) delete progress.value[id]
    }
  }

  async function deleteCloudCopy(id: string): Promise<void> {
    const answer = await invoke<unknown>('delete_cloud_copy_command', { id })
    if (isObject(answer) && answer.filePath === '' && answer.cloud == null) {
      drop(id)
      lowerTotal(1)
    } else {
      merge(answer)
    }
  }

  async function removeMany(ids: string[], cloudToo: boolean): Promise<DeleteResult> {
    const result = await invoke<DeleteResult>('delete_captures_command', { ids, cloudToo })
    const deleted = new Set(Array.isArray(result?.deleted) ? result.deleted : [])
    items.value = items.value.filter((item) => !deleted.has(item.id))
    changes++
    lowerTotal(deleted.size)
    return result
  }

  async function ensurePresent(id: string): Promise<boolean> {
    const present = await invoke<boolean>('capture_present_command', { id })
    if (present === false) {
      drop(id)
      lowerTotal(1)
    }
    return present
  }

  function setFilter(value: string): void {
    filter.value = value
  }

  return {
    items,
    total,
    loading,
    partial,
    error,
    filter,
    progress,
    load,
    loaded,
    remove,
    toggleFavorite,
    reveal,
    open,
    upload,
    setProgress,
    dropUnownedProgress,
    deleteCloudCopy,
    removeMany,
    ensurePresent,
    setFilter,
  }
})
