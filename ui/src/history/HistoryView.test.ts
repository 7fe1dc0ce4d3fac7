import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { applyLocale } from '../i18n'
import { useCaptureStore } from '../stores/capture'
import { useHistoryStore, type CatalogRecord } from '../stores/history'
import { useNavigationStore } from '../stores/navigation'
import { useToastStore } from '../stores/toast'
import { freshPage, mountWith, settle } from '../testing/mountWith'
import type { Answer } from '../testing/fakeHost'
import HistoryView from './HistoryView.vue'

beforeEach(() => applyLocale('en'))
afterEach(() => {
  document.body.innerHTML = ''
  applyLocale('ru')
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const cloud = {
  id: 'u1',
  shareUrl: 'https://share/s/u1',
  expiresAt: null,
  thumbUrl: 'https://cdn/u1.png',
}

function record(id: string, extra: Partial<CatalogRecord> = {}): CatalogRecord {
  return {
    id,
    kind: 'image',
    filePath: `/data/captures/${id}.png`,
    thumbnailPath: `/data/thumbnails/${id}.png`,
    width: 1920,
    height: 1080,
    createdAt: new Date().toISOString(),
    source: 'region',
    title: null,
    favorite: false,
    cloud: null,
    ...extra,
  }
}

const many = (count: number, extra: Partial<CatalogRecord> = {}) =>
  Array.from({ length: count }, (_, i) => record(`c${i}`, extra))

async function view(items: CatalogRecord[], answers: Record<string, Answer> = {}) {
  const page = freshPage({
    answers: { list_captures_command: { resolve: { items, total: items.length } }, ...answers },
  })
  const wrapper = mountWith(HistoryView, page.pinia)
  await settle()
  const card = (id: string) => wrapper.get(`.history-card[data-id="${id}"]`)
  const openMenu = async (id: string) => {
    await card(id).get('.history-card__menu-button').trigger('click')
    return card(id).findAll('.history-menu button')
  }
  const choose = async (id: string, action: string) => {
    await openMenu(id)
    await card(id).get(`.history-menu [data-action="${action}"]`).trigger('click')
    await settle()
  }
  const press = async (selector: string) => {
    await wrapper.get(selector).trigger('click')
    await settle()
  }
  const toasts = () => useToastStore().items.map((t) => [t.title, t.message, t.variant])
  const cards = () => wrapper.findAll('.history-card').map((c) => c.attributes('data-id'))
  const filter = async (label: string) => {
    await wrapper
      .findAll('.history-sidebar__item')
      .find((b) => b.text() === label)!
      .trigger('click')
  }
  return {
    ...page,
    wrapper,
    card,
    openMenu,
    choose,
    press,
    toasts,
    cards,
    filter,
    history: useHistoryStore(),
  }
}

describe('card menu', () => {
  type Row = [
    string,
    CatalogRecord,
    Array<[string, boolean]>,
    { uploading?: boolean; progress?: boolean }?,
  ]
  const rows: Row[] = [
    [
      'an image',
      record('a'),
      [
        ['Open in editor', false],
        ['Add to favorites', false],
        ['Show in folder', false],
        ['Upload and copy the link', false],
        ['Delete', false],
      ],
    ],
    [
      'a favourite video',
      record('a', { kind: 'video', favorite: true }),
      [
        ['Play', false],
        ['Remove from favorites', false],
        ['Show in folder', false],
        ['Upload and copy the link', false],
        ['Delete', false],
      ],
    ],
    [
      'an image in the cloud',
      record('a', { cloud }),
      [
        ['Open in editor', false],
        ['Add to favorites', false],
        ['Show in folder', false],
        ['Copy link', false],
        ['Delete from the cloud', false],
        ['Delete', false],
      ],
    ],
    [
      'a cloud-only image',
      record('a', { filePath: '', cloud }),
      [
        ['Open in browser', false],
        ['Add to favorites', false],
        ['Copy link', false],
        ['Delete from the cloud', false],
        ['Remove from history', false],
      ],
    ],
    [
      'a cloud-only video',
      record('a', { kind: 'video', filePath: '', cloud }),
      [
        ['Open in browser', false],
        ['Add to favorites', false],
        ['Copy link', false],
        ['Delete from the cloud', false],
        ['Remove from history', false],
      ],
    ],
    [
      'a video with progress',
      record('a', { kind: 'video' }),
      [
        ['Play', false],
        ['Add to favorites', false],
        ['Show in folder', false],
        ['Upload and copy the link', true],
        ['Delete', false],
      ],
      { progress: true },
    ],
    [
      'an image being uploaded',
      record('a'),
      [
        ['Open in editor', false],
        ['Add to favorites', false],
        ['Show in folder', false],
        ['Uploading…', true],
        ['Delete', false],
      ],
      { uploading: true },
    ],
  ]
  it.each(rows)('%s', async (_, entry, expected, state = {}) => {
    const { openMenu, history, host, choose, card } = await view([entry], {
      upload_capture_command: { pending: true },
    })
    if (state.progress) history.setProgress('a', 1, 3)
    if (state.uploading) await choose('a', 'upload')
    const buttons = await openMenu('a')
    expect(buttons.map((b) => [b.text(), b.attributes('disabled') !== undefined])).toEqual(expected)
    const danger = buttons.filter((b) => b.classes('history-menu__danger')).map((b) => b.text())
    expect(danger).toEqual(
      expected
        .map(([label]) => label)
        .filter((l) => l.startsWith('Delete') || l.startsWith('Remove from h')),
    )
    expect(card('a').find('.history-card__progress').exists()).toBe(!!state.progress)
    if (state.uploading) host.settle('upload_capture_command', { resolve: 'x' })
  })

  it('a press outside closes the menu; the menu button toggles it; another card opens its own', async () => {
    const { openMenu, card, wrapper } = await view([record('a'), record('b')])
    await openMenu('a')
    expect(wrapper.findAll('.history-menu')).toHaveLength(1)
    await card('a').get('.history-card__menu-button').trigger('pointerdown')
    await card('a').get('.history-card__menu-button').trigger('click')
    expect(wrapper.find('.history-menu').exists()).toBe(false)
    await openMenu('a')
    await card('a').get('.history-menu').trigger('pointerdown')
    expect(card('a').find('.history-menu').exists()).toBe(true)
    await card('b').get('.history-card__menu-button').trigger('pointerdown')
    expect(wrapper.find('.history-menu').exists()).toBe(false)
    await card('b').get('.history-card__menu-button').trigger('click')
    expect(card('b').find('.history-menu').exists()).toBe(true)
    await wrapper.get('h1').trigger('pointerdown')
    expect(wrapper.find('.history-menu').exists()).toBe(false)
  })

  it('favourite, reveal and delete call their commands and toast as they should', async () => {
    const { choose, host, toasts, cards, card } = await view(
      [record('a'), record('b', { favorite: true })],
      {
        set_capture_favorite_command: { resolve: { id: 'a', favorite: true } },
        capture_present_command: { resolve: true },
      },
    )
    await choose('a', 'favorite')
    expect(card('a').get('.history-card__favorite').attributes('aria-label')).toBe(
      'Remove from favorites',
    )
    await choose('b', 'reveal')
    await choose('b', 'delete')
    expect(host.calls.slice(1).map((c) => [c.cmd, c.args])).toEqual([
      ['set_capture_favorite_command', { id: 'a', favorite: true }],
      ['capture_present_command', { id: 'b' }],
      ['reveal_capture_command', { path: '/data/captures/b.png' }],
      ['delete_capture_command', { id: 'b' }],
    ])
    expect([cards(), toasts()]).toEqual([['a'], [['Screenshot deleted', 'b', 'success']]])
  })

  it('a failing action toasts its title with the described error', async () => {
    const { choose, toasts, wrapper } = await view([record('a', { cloud })], {
      delete_cloud_copy_command: { reject: { code: 'network', detail: 'offline' } },
      delete_capture_command: {
        reject: { code: 'not-in-index', detail: 'capture a is not in the index' },
      },
    })
    await choose('a', 'deleteCloud')
    await choose('a', 'delete')
    expect(toasts().map(([title, , variant]) => [title, variant])).toEqual([
      ['Could not delete from the cloud', 'error'],
      ['Could not delete the screenshot', 'error'],
    ])
    expect(wrapper.find('.history-menu').exists()).toBe(false)
  })

  it('copying the link writes it to the clipboard; deleting the cloud copy of a cloud-only card removes it', async () => {
    const writeText = vi.fn(() => Promise.resolve())
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const { choose, toasts, cards, host } = await view([
      record('a', { filePath: '', cloud }),
      record('b'),
    ])
    host.answer('delete_cloud_copy_command', {
      resolve: { ...record('a'), filePath: '', cloud: null },
    })
    await choose('a', 'copyLink')
    expect(writeText).toHaveBeenCalledWith('https://share/s/u1')
    await choose('a', 'deleteCloud')
    expect(cards()).toEqual(['b'])
    expect(toasts()).toEqual([
      ['Link copied', 'https://share/s/u1', 'success'],
      [
        'Deleted from the cloud',
        'The link no longer works. The file on your computer is still there.',
        'success',
      ],
    ])
  })
})

describe('opening a card', () => {
  it('an image goes to the editor as a capture record', async () => {
    const { press, host } = await view(
      [record('a', { source: 'window', createdAt: '2026-12-16T08:00:00Z' })],
      {
        capture_present_command: { resolve: true },
      },
    )
    await press('.history-card__preview')
    expect(host.calls.at(-1)).toEqual({ cmd: 'capture_present_command', args: { id: 'a' } })
    expect(useCaptureStore().currentCapture).toEqual({
      id: 'a',
      filePath: '/data/captures/a.png',
      width: 1920,
      height: 1080,
      scaleFactor: 1,
      monitorId: 'window',
      createdAt: '2026-12-16T08:00:00Z',
      afterAction: 'open-editor',
    })
    expect(useNavigationStore().activeView).toBe('editor')
  })

  it('a video plays in its program, a cloud-only record opens its link without a presence check', async () => {
    const { press, host } = await view(
      [record('v', { kind: 'video' }), record('o', { filePath: '', cloud })],
      {
        capture_present_command: { resolve: true },
      },
    )
    await press('.history-card[data-id="v"] .history-card__preview')
    await press('.history-card[data-id="o"] .history-card__preview')
    expect(host.calls.slice(1).map((c) => [c.cmd, c.args])).toEqual([
      ['capture_present_command', { id: 'v' }],
      ['open_capture_command', { id: 'v' }],
      ['plugin:opener|open_url', { url: 'https://share/s/u1' }],
    ])
    expect(useNavigationStore().activeView).toBe('editor')
    expect(useCaptureStore().currentCapture).toBeNull()
  })

  it.each([
    [
      'a cloud-only image the browser cannot be opened for',
      record('o', { filePath: '', cloud }),
      'plugin:opener|open_url',
      'Could not open the screenshot',
    ],
    [
      'a cloud-only video the browser cannot be opened for',
      record('o', { kind: 'video', filePath: '', cloud }),
      'plugin:opener|open_url',
      'Could not open the video',
    ],
    [
      'a video its program refuses',
      record('o', { kind: 'video' }),
      'open_capture_command',
      'Could not open the video',
    ],
  ])('%s toasts the failure', async (_, opened, failing, title) => {
    const { press, toasts } = await view([opened], {
      capture_present_command: { resolve: true },
      [failing]: { reject: 'No program is set to open it' },
    })
    await press('.history-card[data-id="o"] .history-card__preview')
    expect(toasts()).toEqual([[title, 'No program is set to open it', 'error']])
  })

  it('a missing file removes the card with an info toast and opens nothing', async () => {
    const { press, host, toasts, cards, choose } = await view(
      [record('a'), record('v', { kind: 'video' }), record('b')],
      {
        capture_present_command: { resolve: false },
      },
    )
    await press('.history-card[data-id="a"] .history-card__preview')
    await press('.history-card[data-id="v"] .history-card__preview')
    await choose('b', 'reveal')
    expect(cards()).toEqual([])
    expect(host.calls.map((c) => c.cmd).filter((c) => c !== 'capture_present_command')).toEqual([
      'list_captures_command',
    ])
    expect(useCaptureStore().currentCapture).toBeNull()
    const missing = [
      'The file is gone',
      'The capture is no longer on disk — the card has been removed',
      'info',
    ]
    expect(toasts()).toEqual([missing, missing, missing])
  })

  it('a failed presence check or a failed play toasts the action title', async () => {
    const { press, host, toasts } = await view([record('a'), record('v', { kind: 'video' })], {
      capture_present_command: { reject: 'the shell is gone' },
    })
    await press('.history-card[data-id="a"] .history-card__preview')
    host.answer('capture_present_command', { resolve: true })
    host.answer('open_capture_command', {
      reject: { code: 'reveal', path: '/v.mp4', detail: 'no program' },
    })
    await press('.history-card[data-id="v"] .history-card__preview')
    expect(toasts().map(([title, message]) => [title, message !== ''])).toEqual([
      ['Could not open the screenshot', true],
      ['Could not open the video', true],
    ])
  })
})

describe('card look', () => {
  it('previews by kind: thumbnails, the file, a cloud thumbnail, nothing for a bare video', async () => {
    const { card } = await view([
      record('t'),
      record('f', { thumbnailPath: null }),
      record('o', { filePath: '', cloud }),
      record('v', { kind: 'video', thumbnailPath: null }),
      record('w', { kind: 'video', durationSeconds: 3725 }),
    ])
    const img = (id: string) => card(id).find('.history-card__preview img')
    expect(img('t').attributes()).toMatchObject({
      src: 'asset://localhost/' + encodeURIComponent('/data/thumbnails/t.png'),
      loading: 'lazy',
      alt: 't',
    })
    // The drawing that takes the picture's place carries its name: a card never reads only as
    // its button's tooltip.
    expect(card('t').get('.history-card__drawing').attributes()).toMatchObject({
      role: 'img',
      'aria-label': 't',
    })
    expect(card('t').get('.history-card__drawing').attributes('aria-hidden')).toBeUndefined()
    expect(img('f').attributes('src')).toBe(
      'asset://localhost/' + encodeURIComponent('/data/captures/f.png'),
    )
    expect(img('o').attributes('src')).toBe('https://cdn/u1.png')
    expect(img('v').exists()).toBe(false)
    expect(card('v').get('.history-card__video').text()).toBe('▶ 0:00')
    expect(card('w').get('.history-card__video').text()).toBe('▶ 1:02:05')
    expect(card('o').get('.history-card__cloud').attributes('aria-label')).toBe(
      'Uploaded to the cloud',
    )
    expect(card('t').find('.history-card__cloud').exists()).toBe(false)
  })

  it('the upload bar shows the rounded percentage; above 100 % it stays at 100', async () => {
    const { card, history } = await view([record('v', { kind: 'video' })])
    history.setProgress('v', 1, 3)
    await settle()
    expect(card('v').get('.history-card__progress-text').text()).toBe('33%')
    expect(card('v').get('.history-card__progress-fill').attributes('style')).toContain(
      'width: 33%',
    )
    history.setProgress('v', 12, 10)
    await settle()
    expect(card('v').get('.history-card__progress-text').text()).toBe('100%')
  })

  it('an unparsable date shows a dash with the raw text as tooltip and only under All and Favorites', async () => {
    const { card, filter, cards } = await view([
      record('x', { createdAt: 'someday', favorite: true }),
      record('y'),
    ])
    const time = card('x').get('.history-card__meta strong')
    expect([time.text(), time.attributes('title')]).toEqual(['—', 'someday'])
    await filter('Today')
    expect(cards()).toEqual(['y'])
    await filter('Favorites')
    expect(cards()).toEqual(['x'])
  })

  it('the date filters follow the clock every minute', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'Date'] })
    vi.setSystemTime(new Date(2026, 11, 15, 23, 59, 30))
    const { filter, cards } = await view([
      record('late', { createdAt: new Date(2026, 11, 15, 23, 59).toISOString() }),
    ])
    await filter('Today')
    expect(cards()).toEqual(['late'])
    vi.advanceTimersByTime(60_000)
    await settle()
    expect(cards()).toEqual([])
    await filter('Yesterday')
    expect(cards()).toEqual(['late'])
  })
})

describe('grid and body', () => {
  it('renders 60 cards, shows more by 60 and goes back to 60 on a filter change', async () => {
    const { wrapper, cards, filter } = await view(many(61))
    expect(cards()).toHaveLength(60)
    expect(wrapper.get('.history-show-more').text()).toBe('Show 1 more')
    expect(wrapper.get('.history-content__count').text()).toBe('61 files')
    await wrapper.get('.history-show-more').trigger('click')
    expect(cards()).toHaveLength(61)
    expect(wrapper.find('.history-show-more').exists()).toBe(false)
    await filter('Today')
    expect(cards()).toHaveLength(60)
    expect(wrapper.get('.history-sidebar__item--active').text()).toBe('Today')
  })

  describe('while only the first page of the list is in', () => {
    // A catalog of 150, every third a favourite; the whole list waits for `rest()`.
    async function firstPageShown() {
      const catalog = Array.from({ length: 150 }, (_, i) =>
        record(`c${i}`, { favorite: i % 3 === 0 }),
      )
      const page = freshPage({ answers: { list_captures_command: { pending: true } } })
      const wrapper = mountWith(HistoryView, page.pinia)
      page.host.settle('list_captures_command', {
        resolve: { items: catalog.slice(0, 60), total: 150 },
      })
      await settle()
      const rest = async () => {
        page.host.settle('list_captures_command', { resolve: { items: catalog, total: 150 } })
        await settle()
      }
      const cards = () => wrapper.findAll('.history-card').map((c) => c.attributes('data-id'))
      const text = (selector: string) => wrapper.get(selector).text()
      const press = async (selector: string) => {
        await wrapper.get(selector).trigger('click')
        await settle()
      }
      return { ...page, wrapper, catalog, rest, cards, text, press }
    }

    it('"all" shows its first cards and the counts of the whole list, as once it is in', async () => {
      const { cards, text, rest, catalog } = await firstPageShown()
      const seen = () => [cards(), text('.history-content__count'), text('.history-show-more')]
      const first = catalog.slice(0, 60).map((item) => item.id)
      expect(seen()).toEqual([first, '150 files', 'Show 90 more'])
      await rest()
      expect(seen()).toEqual([first, '150 files', 'Show 90 more'])
    })

    it('another filter reads "loading" until the whole list is in', async () => {
      const { wrapper, cards, text, rest } = await firstPageShown()
      await wrapper.findAll('.history-sidebar__item')[4].trigger('click')
      expect([cards(), text('.history-message'), text('.history-content__count')]).toEqual([
        [],
        'Loading…',
        '0 files',
      ])
      await rest()
      expect([cards().length, text('.history-content__count')]).toEqual([50, '50 files'])
    })

    it.each<[string, string[], string, string[]]>([
      ['select all', ['.history-select'], '.history-select-all', ['.history-delete-selected']],
      ['clear all', [], '.history-clear-all', []],
    ])('%s takes in the records still on their way', async (_, before, waits, after) => {
      const { host, press, rest } = await firstPageShown()
      for (const selector of before) await press(selector)
      await press(waits)
      await rest()
      for (const selector of after) await press(selector)
      await press('.history-confirm__delete')
      expect(host.callsOf('delete_captures_command')[0].args.ids).toHaveLength(150)
    })
  })

  it.each<[string, () => ReturnType<typeof freshPage>, string]>([
    [
      'loading',
      () => freshPage({ answers: { list_captures_command: { pending: true } } }),
      'Loading…',
    ],
    [
      'a failed load',
      () => freshPage({ answers: { list_captures_command: { reject: 'catalog offline' } } }),
      'Could not load the historycatalog offline',
    ],
    [
      'an empty catalog',
      () => freshPage({ answers: { list_captures_command: { resolve: { items: [], total: 0 } } } }),
      'No screenshots yetPress PrintScreen to take the first one',
    ],
  ])('the body shows %s', async (_, page, text) => {
    const { pinia } = page()
    const wrapper = mountWith(HistoryView, pinia)
    await settle()
    expect(wrapper.get('.history-message').text()).toBe(text)
    expect(wrapper.find('.history-select').exists()).toBe(false)
  })

  it('records that pass no filter read "nothing matches"; the old cards stay while a reload runs', async () => {
    const { wrapper, filter, host, pinia } = await view([record('a')])
    await filter('Favorites')
    expect(wrapper.get('.history-message').text()).toBe('Nothing matches this filter')
    wrapper.unmount()
    host.answer('list_captures_command', { pending: true })
    const again = mountWith(HistoryView, pinia)
    await settle()
    expect(again.get('.history-sidebar__item--active').text()).toBe('Favorites')
    await again.findAll('.history-sidebar__item')[0].trigger('click')
    expect(again.findAll('.history-card').map((c) => c.attributes('data-id'))).toEqual(['a'])
  })

  it('reloads on navigate-history while shown, and stops listening when gone', async () => {
    const { host, wrapper, cards } = await view([record('a')])
    host.answer('list_captures_command', {
      resolve: { items: [record('new'), record('a')], total: 2 },
    })
    host.emit('kestrova://navigate-history')
    await settle()
    expect(cards()).toEqual(['new', 'a'])
    wrapper.unmount()
    host.emit('kestrova://navigate-history')
    await settle()
    expect(host.callsOf('list_captures_command')).toHaveLength(2)
  })
})

describe('upload', () => {
  it('toasts the start, runs the store upload and reloads; a failure toasts the upload error', async () => {
    const { choose, host, toasts, openMenu } = await view(
      [record('v', { kind: 'video' }), record('i')],
      {
        upload_capture_command: { pending: true },
      },
    )
    await choose('v', 'upload')
    expect(host.callsOf('upload_capture_command').map((c) => c.args)).toEqual([{ id: 'v' }])
    expect(
      (await openMenu('v'))
        .find((b) => b.attributes('data-action') === 'upload')!
        .attributes('disabled'),
    ).toBeDefined()
    host.settle('upload_capture_command', { resolve: 'https://share/v' })
    await settle()
    expect(host.callsOf('list_captures_command')).toHaveLength(2)
    host.answer('upload_capture_command', { reject: { code: 'quota-exceeded', detail: 'full' } })
    await choose('i', 'upload')
    expect(toasts().map(([title, message, variant]) => [title, message === '', variant])).toEqual([
      ['Uploading…', false, 'info'],
      ['Uploading…', true, 'info'],
      ['Screenshot saved to History, but not uploaded', false, 'error'],
    ])
    expect(
      (await openMenu('i')).find((b) => b.attributes('data-action') === 'upload')!.text(),
    ).toBe('Upload and copy the link')
  })
})

describe('selection and bulk deletion', () => {
  it('select all takes the whole filtered list, not only the rendered cards', async () => {
    const { press, host, wrapper } = await view(many(150))
    await press('.history-select')
    expect(wrapper.find('.history-card__menu-button').exists()).toBe(false)
    await press('.history-select-all')
    expect(wrapper.get('.history-selection').text()).toContain('Selected: 150')
    await press('.history-delete-selected')
    await press('.history-confirm__delete')
    expect(host.callsOf('delete_captures_command')[0].args.ids).toHaveLength(150)
  })

  it('a preview press ticks and unticks in selection mode; a filter change keeps the selection', async () => {
    const { press, card, wrapper, filter } = await view([
      record('a'),
      record('b', { favorite: true }),
    ])
    await press('.history-select')
    await card('a').get('.history-card__preview').trigger('click')
    await card('b').get('.history-card__preview').trigger('click')
    await card('a').get('.history-card__preview').trigger('click')
    expect(card('b').classes()).toContain('history-card--selected')
    expect(card('b').get('.history-card__preview').attributes()).toMatchObject({
      'aria-pressed': 'true',
      title: 'Select',
    })
    expect(card('b').get('.history-card__check').text()).toBe('✓')
    expect(card('a').get('.history-card__check').text()).toBe('')
    await filter('Favorites')
    await filter('All')
    expect(wrapper.get('.history-selection').text()).toContain('Selected: 1')
    expect(useNavigationStore().activeView).toBe('editor')
    expect(useCaptureStore().currentCapture).toBeNull()
  })

  it('clear all under "today" asks for every record, without the cloud box when none is in the cloud', async () => {
    const yesterday = new Date(Date.now() - 2 * 86_400_000).toISOString()
    const { press, host, filter, wrapper } = await view([
      record('a'),
      record('old', { createdAt: yesterday }),
    ])
    await filter('Today')
    await press('.history-clear-all')
    expect(wrapper.get('.history-confirm h2').text()).toBe('Delete 2 screenshots?')
    expect(wrapper.find('.history-confirm input[type="checkbox"]').exists()).toBe(false)
    host.answer('delete_captures_command', { resolve: { deleted: ['a', 'old'], failed: [] } })
    await press('.history-confirm__delete')
    expect(host.callsOf('delete_captures_command')[0].args).toEqual({
      ids: ['a', 'old'],
      cloudToo: false,
    })
    expect(wrapper.get('.history-message').text()).toContain('No screenshots yet')
  })

  it('a partial failure gives both toasts and leaves the failed card', async () => {
    const { press, host, toasts, cards, wrapper } = await view([
      record('a', { cloud }),
      record('b'),
    ])
    await press('.history-clear-all')
    await wrapper.get('.history-confirm input[type="checkbox"]').setValue(true)
    host.answer('delete_captures_command', {
      resolve: {
        deleted: ['b'],
        failed: [{ id: 'a', error: { code: 'network', detail: 'offline' } }],
      },
    })
    await press('.history-confirm__delete')
    expect(host.callsOf('delete_captures_command')[0].args).toEqual({
      ids: ['a', 'b'],
      cloudToo: true,
    })
    expect(toasts()).toEqual([
      ['1 screenshot deleted', 'Together with their cloud copies', 'success'],
      ['Could not delete 1 screenshot', expect.any(String), 'error'],
    ])
    expect(toasts()[1][1]).not.toBe('')
    expect([
      cards(),
      wrapper.find('.history-confirm').exists(),
      wrapper.find('.history-selection').exists(),
    ]).toEqual([['a'], false, false])
  })

  it('while deleting both buttons are off; a failing command keeps the dialog, selection and box', async () => {
    const { press, host, toasts, wrapper, card } = await view(
      [record('a', { cloud }), record('b')],
      {
        delete_captures_command: { pending: true },
      },
    )
    await press('.history-select')
    await card('a').get('.history-card__preview').trigger('click')
    await press('.history-delete-selected')
    await wrapper.get('.history-confirm input[type="checkbox"]').setValue(true)
    await press('.history-confirm__delete')
    const buttons = () => wrapper.findAll('.history-confirm__buttons button')
    expect(buttons().map((b) => [b.text(), b.attributes('disabled') !== undefined])).toEqual([
      ['Cancel', true],
      ['Deleting…', true],
    ])
    host.settle('delete_captures_command', { reject: 'Command failed' })
    await settle()
    expect(toasts()).toEqual([['Could not delete the screenshot', 'Command failed', 'error']])
    expect(buttons().map((b) => b.attributes('disabled') !== undefined)).toEqual([false, false])
    expect(
      (wrapper.get('.history-confirm input[type="checkbox"]').element as HTMLInputElement).checked,
    ).toBe(true)
    await press('.history-confirm__cancel')
    expect(wrapper.find('.history-confirm').exists()).toBe(false)
    expect(wrapper.get('.history-selection').text()).toContain('Selected: 1')
    await press('.history-delete-selected')
    expect(
      (wrapper.get('.history-confirm input[type="checkbox"]').element as HTMLInputElement).checked,
    ).toBe(true)
    await press('.history-selection-cancel')
    expect(wrapper.find('.history-selection').exists()).toBe(false)
  })

  it('the box value is sent even when it is not shown', async () => {
    const { press, host, wrapper, card } = await view([record('a', { cloud }), record('b')])
    await press('.history-select')
    await card('a').get('.history-card__preview').trigger('click')
    await press('.history-delete-selected')
    await wrapper.get('.history-confirm input[type="checkbox"]').setValue(true)
    await press('.history-confirm__cancel')
    await card('a').get('.history-card__preview').trigger('click')
    await card('b').get('.history-card__preview').trigger('click')
    await press('.history-delete-selected')
    expect(wrapper.find('.history-confirm input[type="checkbox"]').exists()).toBe(false)
    await press('.history-confirm__delete')
    expect(host.callsOf('delete_captures_command')[0].args).toEqual({ ids: ['b'], cloudToo: true })
  })
})
