import { describe, expect, it, onTestFinished, vi } from 'vitest'
import { freshPage, settle } from '../testing/mountWith'
import { isCaptureRecord, useHistoryStore, type CatalogRecord } from './history'

function record(id: string, extra: Partial<CatalogRecord> = {}): CatalogRecord {
  return {
    id,
    kind: 'image',
    filePath: `/captures/${id}.png`,
    thumbnailPath: `/thumbnails/${id}.png`,
    width: 800,
    height: 600,
    createdAt: '2026-12-16T10:00:00+02:00',
    source: 'region',
    title: null,
    favorite: false,
    cloud: null,
    ...extra,
  }
}

const records = (count: number, prefix = 'r') =>
  Array.from({ length: count }, (_, i) => record(`${prefix}${i}`))
const ids = (list: CatalogRecord[]) => list.map((item) => item.id)
const valid = (list: unknown[]) => list.filter(isCaptureRecord)

const cloud = { id: 'u1', shareUrl: 'https://share/u1', expiresAt: null, thumbUrl: null }
const failure = { code: 'unknown', detail: 'catalog not saved' }

async function storeWith(items: CatalogRecord[], total = items.length) {
  const page = freshPage({ answers: { list_captures_command: { resolve: { items, total } } } })
  const store = useHistoryStore()
  await store.load()
  page.host.calls = []
  return { ...page, store, ids: () => store.items.map((item) => item.id) }
}

describe('isCaptureRecord', () => {
  const valid = record('a')
  const without = (key: keyof CatalogRecord) => {
    const copy: Record<string, unknown> = { ...valid }
    delete copy[key]
    return copy
  }
  it.each<[string, unknown, boolean]>([
    ['a whole record', valid, true],
    [
      'a minimal record',
      {
        id: 'a',
        filePath: '',
        width: 1,
        height: 1,
        createdAt: 'x',
        source: 'window',
        favorite: true,
      },
      true,
    ],
    ['an unknown kind, kept', { ...valid, kind: 'gif' }, true],
    [
      'unchecked optionals of any type',
      { ...valid, durationSeconds: 'long', thumbnailPath: 3, title: [], cloud: 7 },
      true,
    ],
    ['null', null, false],
    ['a text', 'a', false],
    ['no id', without('id'), false],
    ['a numeric id', { ...valid, id: 1 }, false],
    ['no filePath', without('filePath'), false],
    ['a null filePath', { ...valid, filePath: null }, false],
    ['no width', without('width'), false],
    ['a text width', { ...valid, width: '800' }, false],
    ['no height', without('height'), false],
    ['no createdAt', without('createdAt'), false],
    ['a numeric createdAt', { ...valid, createdAt: 0 }, false],
    ['no source', without('source'), false],
    ['source 5', { ...valid, source: 5 }, false],
    ['source null', { ...valid, source: null }, false],
    ['an unknown source', { ...valid, source: 'monitor' }, false],
    ['no favorite', without('favorite'), false],
    ['a text favorite', { ...valid, favorite: 'true' }, false],
  ])('%s → %s', (_, value, kept) => {
    expect(isCaptureRecord(value)).toBe(kept)
  })
})

describe('load', () => {
  it('with nothing shown asks for the first page, shows it, then the whole list behind it', async () => {
    const catalog = [record('a'), { ...record('b'), source: 'x' }, ...records(148)]
    const { host } = freshPage({ answers: { list_captures_command: { pending: true } } })
    const history = useHistoryStore()
    history.setFilter('today')
    history.setProgress('v', 1, 2)
    const loading = history.load()
    expect([history.loading, history.partial]).toEqual([true, false])
    host.settle('list_captures_command', { resolve: { items: catalog.slice(0, 60), total: 150 } })
    await settle()
    const state = () => [history.total, history.partial, history.loading, history.error]
    expect(history.items.map((item) => item.id)).toEqual(ids(valid(catalog.slice(0, 60))))
    expect(state()).toEqual([150, true, true, null])
    host.settle('list_captures_command', { resolve: { items: catalog, total: 150 } })
    await loading
    expect(host.calls.map((call) => call.args)).toEqual([{ offset: 0, limit: 60 }, {}])
    expect(history.items.map((item) => item.id)).toEqual(ids(valid(catalog)))
    expect(state()).toEqual([150, false, false, null])
    expect([history.filter, history.progress]).toEqual(['today', { v: 0.5 }])
  })

  it.each<[string, number, unknown]>([
    ['every record', 1, { items: records(3), total: 3 }],
    ['fewer records than the total', 2, { items: records(3), total: 4 }],
    ['no total', 2, { items: records(3) }],
    ['no items list', 2, { total: 0 }],
  ])('a first page with %s takes %i list call(s)', async (_, calls, page) => {
    const { host } = freshPage({ answers: { list_captures_command: { resolve: page } } })
    await useHistoryStore().load()
    expect(host.callsOf('list_captures_command')).toHaveLength(calls)
  })

  it('with a list shown asks for the whole list alone and shows the old one until it is in', async () => {
    const { store, host, ids: shown } = await storeWith(records(3))
    host.answer('list_captures_command', { pending: true })
    const loading = store.load()
    await settle()
    expect([shown(), store.partial, store.loading]).toEqual([ids(records(3)), false, true])
    host.settle('list_captures_command', { resolve: { items: [record('new')], total: 1 } })
    await loading
    expect(host.calls).toEqual([{ cmd: 'list_captures_command', args: {} }])
    expect([shown(), store.total, store.loading]).toEqual([['new'], 1, false])
  })

  // Each list call waits until the test answers it; `answer(n, …)` answers the n-th call.
  function catalogByHand() {
    const waiting: Array<(answer: unknown) => void> = []
    const { host } = freshPage()
    host.answer('list_captures_command', () => new Promise((resolve) => waiting.push(resolve)))
    return {
      host,
      store: useHistoryStore(),
      answer: async (call: number, items: CatalogRecord[], total = 100) => {
        waiting[call](structuredClone({ items, total }))
        await settle()
      },
    }
  }

  it.each<[string, number[]]>([
    ["the earlier load's rest first", [1, 2]],
    ["the newer load's list first", [2, 1]],
  ])('a newer load wins over an earlier one still fetching its rest: %s', async (_, order) => {
    const { store, answer, host } = catalogByHand()
    const earlier = store.load()
    await answer(0, records(60))
    expect(host.callsOf('list_captures_command')).toHaveLength(2)
    const newer = store.load()
    await settle()
    const lists: Record<number, CatalogRecord[]> = {
      1: records(100, 'old'),
      2: records(100, 'new'),
    }
    for (const call of order) await answer(call, lists[call])
    await Promise.all([earlier, newer])
    expect(store.items.map((item) => item.id)).toEqual(ids(lists[2]))
    expect([store.partial, store.loading]).toEqual([false, false])
  })

  it.each<[string, (store: ReturnType<typeof useHistoryStore>) => Promise<unknown>]>([
    ['a deletion', (store) => store.remove('r1')],
    ['a favourite changed', (store) => store.toggleFavorite('r1')],
    ['several deleted', (store) => store.removeMany(['r1'], false)],
  ])('a list on its way while the copy changed (%s) is asked for again', async (_, change) => {
    const { store, answer, host } = catalogByHand()
    host.answer('delete_capture_command', () => null)
    host.answer('set_capture_favorite_command', () => ({ id: 'r1', favorite: true }))
    host.answer('delete_captures_command', () => ({ deleted: ['r1'], failed: [] }))
    const loading = store.load()
    await answer(0, records(60))
    await change(store)
    const changed = store.items.find((item) => item.id === 'r1')
    await answer(1, records(100))
    expect(host.callsOf('list_captures_command')).toHaveLength(3)
    expect(store.partial).toBe(true)
    const after = records(100).flatMap((item) =>
      item.id !== 'r1' ? [item] : changed ? [changed] : [],
    )
    await answer(2, after)
    await loading
    expect(store.items).toEqual(after)
    expect(store.partial).toBe(false)
  })

  it("a page that paints no frames, as a hidden window's, still asks for the rest", async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    vi.stubGlobal('requestAnimationFrame', () => 0)
    onTestFinished(() => {
      vi.useRealTimers()
      vi.unstubAllGlobals()
    })
    const { host } = freshPage({
      answers: { list_captures_command: { resolve: { items: records(60), total: 100 } } },
    })
    const loading = useHistoryStore().load()
    await vi.advanceTimersByTimeAsync(99)
    expect(host.calls).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    await loading
    expect(host.calls.map((call) => call.args)).toEqual([{ offset: 0, limit: 60 }, {}])
  })

  it('a failed rest empties the list and keeps its text; loaded() waits for it', async () => {
    const { host } = freshPage({ answers: { list_captures_command: { pending: true } } })
    const store = useHistoryStore()
    void store.load()
    host.settle('list_captures_command', { resolve: { items: records(60), total: 100 } })
    await settle()
    let ended = false
    const waiting = store.loaded().then(() => (ended = true))
    await settle()
    expect([ended, store.items.length]).toEqual([false, 60])
    host.settle('list_captures_command', { reject: new Error('broken pipe') })
    await waiting
    expect([store.items, store.total, store.partial, store.loading, store.error]).toEqual([
      [],
      0,
      false,
      false,
      'broken pipe',
    ])
  })

  it.each<[string, unknown, string[], number]>([
    ['no items list', { total: 3 }, [], 3],
    ['no total', { items: [record('a'), record('b')] }, ['a', 'b'], 2],
    ['a text total', { items: [record('a')], total: '9' }, ['a'], 1],
    ['null', null, [], 0],
  ])('an answer with %s', async (_, answer, ids, total) => {
    freshPage({ answers: { list_captures_command: { resolve: answer } } })
    const history = useHistoryStore()
    await history.load()
    expect([history.items.map((item) => item.id), history.total]).toEqual([ids, total])
  })

  it('a failure empties the list and keeps its text; the next load clears it', async () => {
    const { store, host, ids } = await storeWith([record('a')])
    host.answer('list_captures_command', { reject: 'Command list_captures_command not found' })
    await store.load()
    expect([ids(), store.total, store.loading, store.error]).toEqual([
      [],
      0,
      false,
      'Command list_captures_command not found',
    ])
    host.answer('list_captures_command', { reject: new Error('broken pipe') })
    await store.load()
    expect(store.error).toBe('broken pipe')
    host.answer('list_captures_command', { resolve: { items: [record('a')], total: 1 } })
    await store.load()
    expect([ids(), store.error]).toEqual([['a'], null])
  })
})

describe('single-item actions', () => {
  it('remove drops the item and lowers the total, never below 0', async () => {
    const { store, host, ids } = await storeWith([record('a'), record('b'), record('c')], 1)
    await store.remove('b')
    await store.remove('c')
    expect(host.calls).toEqual([
      { cmd: 'delete_capture_command', args: { id: 'b' } },
      { cmd: 'delete_capture_command', args: { id: 'c' } },
    ])
    expect([ids(), store.total]).toEqual([['a'], 0])
  })

  it('toggleFavorite sends the opposite and merges the answer field by field', async () => {
    const { store, host } = await storeWith([record('a'), record('b', { favorite: true })])
    host.answer('set_capture_favorite_command', ({ id, favorite }) => ({
      id,
      favorite,
      title: 'Marked',
    }))
    await store.toggleFavorite('a')
    await store.toggleFavorite('b')
    expect(host.calls.map((call) => call.args)).toEqual([
      { id: 'a', favorite: true },
      { id: 'b', favorite: false },
    ])
    expect(store.items[0]).toEqual({ ...record('a'), favorite: true, title: 'Marked' })
    expect(store.items[1].favorite).toBe(false)
  })

  it('toggleFavorite of an unknown id calls nothing', async () => {
    const { store, host } = await storeWith([record('a')])
    await store.toggleFavorite('zzz')
    expect(host.calls).toEqual([])
  })

  it('reveal and open send their argument', async () => {
    const { store, host } = await storeWith([record('a')])
    await store.reveal('/captures/a.png')
    await store.open('a')
    expect(host.calls).toEqual([
      { cmd: 'reveal_capture_command', args: { path: '/captures/a.png' } },
      { cmd: 'open_capture_command', args: { id: 'a' } },
    ])
  })

  it.each<[string, (store: ReturnType<typeof useHistoryStore>) => Promise<unknown>, string]>([
    ['remove', (store) => store.remove('a'), 'delete_capture_command'],
    ['toggleFavorite', (store) => store.toggleFavorite('a'), 'set_capture_favorite_command'],
    ['reveal', (store) => store.reveal('/captures/a.png'), 'reveal_capture_command'],
    ['open', (store) => store.open('a'), 'open_capture_command'],
    ['deleteCloudCopy', (store) => store.deleteCloudCopy('a'), 'delete_cloud_copy_command'],
    ['removeMany', (store) => store.removeMany(['a'], true), 'delete_captures_command'],
    ['ensurePresent', (store) => store.ensurePresent('a'), 'capture_present_command'],
    ['upload', (store) => store.upload('a'), 'upload_capture_command'],
  ])('%s rejects with the command error and changes nothing', async (_, action, cmd) => {
    const { store, host } = await storeWith([record('a', { cloud })], 5)
    host.answer(cmd, { reject: failure })
    const before = JSON.stringify([store.items, store.total])
    await expect(action(store)).rejects.toEqual(failure)
    expect(JSON.stringify([store.items, store.total])).toBe(before)
    expect(host.callsOf('list_captures_command')).toEqual([])
  })
})

describe('upload', () => {
  it('resolves with the link after its reload and clears its progress entry', async () => {
    const { store, host, ids } = await storeWith([record('a')])
    host.answer('upload_capture_command', { pending: true })
    host.answer('list_captures_command', { pending: true })
    let link: string | undefined
    const running = store.upload('a').then((value) => (link = value))
    store.setProgress('a', 1, 4)
    host.settle('upload_capture_command', { resolve: 'https://share/a' })
    await settle()
    expect(host.calls.map((call) => call.cmd)).toEqual([
      'upload_capture_command',
      'list_captures_command',
    ])
    expect(host.calls[0].args).toEqual({ id: 'a' })
    expect([link, store.progress]).toEqual([undefined, { a: 0.25 }])
    host.settle('list_captures_command', {
      resolve: { items: [record('a', { cloud }), record('b')], total: 2 },
    })
    await running
    expect([link, ids(), store.items[0].cloud, store.progress]).toEqual([
      'https://share/a',
      ['a', 'b'],
      cloud,
      {},
    ])
  })

  it('a failure clears its progress entry too', async () => {
    const { store, host } = await storeWith([record('a')])
    host.answer('upload_capture_command', { pending: true })
    const running = store.upload('a')
    store.setProgress('a', 3, 4)
    host.settle('upload_capture_command', { reject: { code: 'network', detail: 'offline' } })
    await expect(running).rejects.toEqual({ code: 'network', detail: 'offline' })
    expect(store.progress).toEqual({})
  })
})

describe('progress', () => {
  it.each<[number, number, Record<string, number>]>([
    [5, 10, { v: 0.5 }],
    [15, 10, { v: 1 }],
    [0, 10, { v: 0 }],
    [5, 0, {}],
    [5, -1, {}],
  ])('setProgress(%d of %d)', (sent, total, expected) => {
    freshPage()
    const store = useHistoryStore()
    store.setProgress('v', sent, total)
    expect(store.progress).toEqual(expected)
  })

  it('dropping the unowned entries keeps those of running uploads', async () => {
    const { store, host } = await storeWith([record('a'), record('v')])
    host.answer('upload_capture_command', { pending: true })
    const running = store.upload('a')
    store.setProgress('a', 1, 2)
    store.setProgress('v', 1, 2)
    store.dropUnownedProgress()
    expect(store.progress).toEqual({ a: 0.5 })
    store.setProgress('v', 2, 2)
    expect(store.progress).toEqual({ a: 0.5, v: 1 })
    host.settle('upload_capture_command', { resolve: 'https://share/a' })
    await running
    store.dropUnownedProgress()
    expect(store.progress).toEqual({})
  })
})

describe('deleteCloudCopy', () => {
  it.each<[string, CatalogRecord, Record<string, unknown>, string[], number]>([
    [
      'a cloud-only answer drops the item',
      record('a', { filePath: '', cloud }),
      { filePath: '', cloud: null },
      ['b'],
      1,
    ],
    [
      'a cloud-only answer without cloud key',
      record('a', { filePath: '', cloud }),
      { filePath: '' },
      ['b'],
      1,
    ],
    [
      'a local answer is merged',
      record('a', { cloud }),
      { filePath: '/captures/a.png', cloud: null },
      ['a', 'b'],
      2,
    ],
  ])('%s', async (_, first, answer, ids, total) => {
    const { store, host } = await storeWith([first, record('b')])
    host.answer('delete_cloud_copy_command', ({ id }) => {
      const body: Record<string, unknown> = { ...first, ...answer, id }
      if (!('cloud' in answer)) delete body.cloud
      return body
    })
    await store.deleteCloudCopy('a')
    expect(host.calls).toEqual([{ cmd: 'delete_cloud_copy_command', args: { id: 'a' } }])
    expect([store.items.map((item) => item.id), store.total]).toEqual([ids, total])
    if (ids.includes('a')) expect(store.items[0].cloud).toBeNull()
  })

  it('an answer for an id no longer listed changes nothing', async () => {
    const { store, host, ids } = await storeWith([record('b')])
    host.answer('delete_cloud_copy_command', { resolve: { ...record('a'), cloud: null } })
    await store.deleteCloudCopy('a')
    expect([ids(), store.total]).toEqual([['b'], 1])
  })
})

describe('removeMany and ensurePresent', () => {
  it('removeMany drops the deleted, counts distinct ids and resolves with the result', async () => {
    const { store, host, ids } = await storeWith([record('a'), record('b'), record('c')], 3)
    const result = { deleted: ['a', 'c', 'a'], failed: [{ id: 'b', error: failure }] }
    host.answer('delete_captures_command', { resolve: result })
    await expect(store.removeMany(['a', 'b', 'c'], true)).resolves.toEqual(result)
    expect(host.calls).toEqual([
      { cmd: 'delete_captures_command', args: { ids: ['a', 'b', 'c'], cloudToo: true } },
    ])
    expect([ids(), store.total]).toEqual([['b'], 1])
  })

  it('removeMany never takes the total below 0', async () => {
    const { store, host } = await storeWith([record('a'), record('b')], 1)
    host.answer('delete_captures_command', { resolve: { deleted: ['a', 'b'], failed: [] } })
    await store.removeMany(['a', 'b'], false)
    expect([store.items, store.total]).toEqual([[], 0])
  })

  it.each([
    [true, ['a', 'b'], 2],
    [false, ['b'], 1],
  ])('ensurePresent answering %s', async (present, ids, total) => {
    const { store, host } = await storeWith([record('a'), record('b')])
    host.answer('capture_present_command', { resolve: present })
    await expect(store.ensurePresent('a')).resolves.toBe(present)
    expect(host.calls).toEqual([{ cmd: 'capture_present_command', args: { id: 'a' } }])
    expect([store.items.map((item) => item.id), store.total]).toEqual([ids, total])
  })
})
