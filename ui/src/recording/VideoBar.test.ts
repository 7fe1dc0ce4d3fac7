import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { applyLocale } from '../i18n'
import type { FakeHostOptions } from '../testing/fakeHost'
import { freshPage, mountWith, settle } from '../testing/mountWith'
import VideoBar from './VideoBar.vue'

const pageClock = Date.UTC(2026, 11, 16, 10, 0, 0)

beforeEach(() => {
  // Only the bar's clock and Date are faked: `settle` still needs real timeouts.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(pageClock)
  applyLocale('en')
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  applyLocale('ru')
  document.body.innerHTML = ''
})

const idle = { recording: false, startedAtMs: 0 }
const recording = (startedAtMs: number) => ({ recording: true, startedAtMs })

async function bar(status: unknown = idle, options: FakeHostOptions = {}) {
  const { host, pinia } = freshPage({
    windowLabel: 'video-bar',
    ...options,
    answers: { video_status_command: { resolve: status }, ...options.answers },
  })
  const wrapper = mountWith(VideoBar, pinia)
  await settle()
  const time = () => wrapper.get('.video-bar__time').text()
  const waiting = () => wrapper.get('.video-bar__dot').classes().includes('video-bar__dot--waiting')
  const tick = async (ms: number) => {
    vi.advanceTimersByTime(ms)
    await settle(1)
  }
  return { host, wrapper, time, waiting, tick }
}

describe('VideoBar start', () => {
  it('listens for the start and asks for the status once, then shows Preparing… with the waiting dot', async () => {
    const { host, time, waiting, wrapper } = await bar()
    expect(host.listened).toEqual(['kestrova://video-started'])
    expect(host.calls.map((call) => call.cmd)).toEqual(['video_status_command'])
    expect([time(), waiting()]).toEqual(['Preparing…', true])
    wrapper.unmount()
  })

  it('a start announced while the status is being asked for is heard: the subscription came first', async () => {
    let listenedWhenAsked: string[] = []
    const { host, pinia } = freshPage({ windowLabel: 'video-bar' })
    host.answer('video_status_command', () => {
      listenedWhenAsked = [...host.listened]
      host.emit('kestrova://video-started', pageClock - 2_000)
      return idle
    })
    const wrapper = mountWith(VideoBar, pinia)
    await settle()
    expect(listenedWhenAsked).toEqual(['kestrova://video-started'])
    expect(wrapper.get('.video-bar__time').text()).toBe('0:02')
    wrapper.unmount()
  })

  it('a start event ends the preparing state and the clock runs from it', async () => {
    const { host, time, waiting, tick, wrapper } = await bar()
    await tick(5_000)
    expect(time()).toBe('Preparing…')
    host.emit('kestrova://video-started', pageClock + 5_000)
    await tick(250)
    expect([time(), waiting()]).toEqual(['0:00', false])
    await tick(65_000)
    expect(time()).toBe('1:05')
    wrapper.unmount()
  })

  it('a page loaded after the start shows the running time at once from the status', async () => {
    const { time, waiting, wrapper } = await bar(recording(pageClock - 125_000))
    expect([time(), waiting()]).toEqual(['2:05', false])
    wrapper.unmount()
  })

  it('an idle status leaves the bar preparing, whatever start it names', async () => {
    const { time, waiting, tick, wrapper } = await bar({
      recording: false,
      startedAtMs: pageClock - 600_000,
    })
    await tick(1_000)
    expect([time(), waiting()]).toEqual(['Preparing…', true])
    wrapper.unmount()
  })

  it('a later event replaces the start a recording status gave', async () => {
    const { host, time, wrapper } = await bar(recording(pageClock - 600_000))
    expect(time()).toBe('10:00')
    host.emit('kestrova://video-started', pageClock - 3_000)
    await settle(1)
    expect(time()).toBe('0:03')
    host.emit('kestrova://video-started', pageClock - 61_000)
    await settle(1)
    expect(time()).toBe('1:01')
    wrapper.unmount()
  })

  it.each<[string, unknown]>([
    ['a text', '1765879200000'],
    ['null', null],
    ['a negative number', -1],
    ['infinity', Infinity],
    ['not a number', NaN],
    ['an object', { startedAtMs: 1 }],
  ])('a video-started payload that is %s is dropped with a console line', async (_, payload) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { host, time, wrapper } = await bar(recording(pageClock - 42_000))
    host.emit('kestrova://video-started', payload)
    await settle(1)
    expect(time()).toBe('0:42')
    expect(error).toHaveBeenCalledWith('[Kestrova Video]', 'invalid video-started payload', payload)
    wrapper.unmount()
  })

  it.each<[string, unknown]>([
    ['null', null],
    ['a number', 1765879200000],
    ['recording as a text', { recording: 'true', startedAtMs: pageClock }],
    ['startedAtMs as a text', { recording: true, startedAtMs: String(pageClock) }],
    ['no startedAtMs', { recording: true }],
  ])('a status answer that is %s is dropped with a console line', async (_, status) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { time, waiting, wrapper } = await bar(status)
    expect([time(), waiting()]).toEqual(['Preparing…', true])
    expect(error).toHaveBeenCalledWith('[Kestrova Video]', 'invalid video status', status)
    wrapper.unmount()
  })

  it('a failed subscription is logged and the status still gives the start', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { time, wrapper } = await bar(recording(pageClock - 7_000), {
      failListen: ['kestrova://video-started'],
    })
    expect(time()).toBe('0:07')
    expect(error).toHaveBeenCalledWith(
      '[Kestrova Video]',
      'cannot listen to video-started',
      'cannot listen to kestrova://video-started',
    )
    wrapper.unmount()
  })
})

describe('VideoBar time', () => {
  it.each([
    [59_999, '0:59'],
    [60_000, '1:00'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [36_061_000, '10:01:01'],
    [-400, '0:00'],
  ])('%i ms after the start reads %s', async (elapsed, text) => {
    const { time, wrapper } = await bar(recording(pageClock - elapsed))
    expect(time()).toBe(text)
    wrapper.unmount()
  })

  it('reads the clock every 250 ms, no more often', async () => {
    const { time, tick, wrapper } = await bar(recording(pageClock - 900))
    await tick(249)
    expect(time()).toBe('0:00')
    await tick(1)
    expect(time()).toBe('0:01')
    await tick(1_000)
    expect(time()).toBe('0:02')
    wrapper.unmount()
  })

  // Wraps the fake host's subscriptions so that the test sees each one ended.
  function countEndedSubscriptions(host: ReturnType<typeof freshPage>['host']): { ended: number } {
    const counter = { ended: 0 }
    const runtime = host.runtime()
    window.__KESTROVA__ = {
      ...runtime,
      listen: async (event, handler) => {
        const stop = await runtime.listen(event, handler)
        return () => {
          counter.ended++
          stop()
        }
      },
    }
    return counter
  }

  it('unmounting stops the clock and the subscription', async () => {
    const { host, pinia } = freshPage({
      windowLabel: 'video-bar',
      answers: { video_status_command: { resolve: idle } },
    })
    const counter = countEndedSubscriptions(host)
    const wrapper = mountWith(VideoBar, pinia)
    await settle()
    expect(vi.getTimerCount()).toBe(1)
    wrapper.unmount()
    expect([counter.ended, vi.getTimerCount()]).toEqual([1, 0])
  })

  it('unmounting before the subscription answered ends it when it does and asks nothing', async () => {
    const { host, pinia } = freshPage({ windowLabel: 'video-bar' })
    const counter = countEndedSubscriptions(host)
    const wrapper = mountWith(VideoBar, pinia)
    wrapper.unmount()
    await settle()
    expect([
      counter.ended,
      host.callsOf('video_status_command').length,
      vi.getTimerCount(),
    ]).toEqual([1, 0, 0])
  })
})

describe('VideoBar Stop and Cancel', () => {
  it.each([
    ['Stop then Cancel', ['.video-bar__stop', '.video-bar__cancel'], 'stop_video_command'],
    ['Stop twice', ['.video-bar__stop', '.video-bar__stop'], 'stop_video_command'],
    ['Cancel then Stop', ['.video-bar__cancel', '.video-bar__stop'], 'cancel_video_command'],
  ])('%s sends one call and disables both buttons for good', async (_, presses, command) => {
    const { host, wrapper } = await bar(recording(pageClock), {
      answers: { stop_video_command: { pending: true }, cancel_video_command: { pending: true } },
    })
    for (const selector of presses) {
      // A direct click reaches the handler even if the button is already disabled.
      ;(wrapper.get(selector).element as HTMLButtonElement).click()
      await settle(1)
    }
    const sent = host.calls
      .filter((call) => /^(stop|cancel)_video_command$/.test(call.cmd))
      .map((call) => call.cmd)
    expect(sent).toEqual([command])
    expect(wrapper.findAll('button').map((button) => button.attributes('disabled'))).toEqual([
      '',
      '',
    ])
    wrapper.unmount()
  })

  it('Cancel shows a glyph with its tooltip and label in the page language', async () => {
    applyLocale('uk')
    const { wrapper } = await bar()
    const cancel = wrapper.get('.video-bar__cancel')
    expect([cancel.text(), cancel.attributes('title'), cancel.attributes('aria-label')]).toEqual([
      '✕',
      'Скасувати запис',
      'Скасувати запис',
    ])
    expect([
      wrapper.get('.video-bar__stop').text(),
      wrapper.get('.video-bar__time').text(),
    ]).toEqual(['Стоп', 'Підготовка…'])
    wrapper.unmount()
  })
})

describe('VideoBar dragging', () => {
  it('the bar, dot and time are drag regions; the buttons are not', async () => {
    const { wrapper } = await bar()
    const regions = wrapper.findAll('[data-drag-region]').map((element) => element.classes()[0])
    expect(regions).toEqual(['video-bar', 'video-bar__dot', 'video-bar__time'])
  })

  it.each([
    ['the time', '.video-bar__time', ['plugin:window|start_dragging']],
    ['the dot', '.video-bar__dot', ['plugin:window|start_dragging']],
    ['the background', '.video-bar', ['plugin:window|start_dragging']],
    ['Stop', '.video-bar__stop', []],
    ['Cancel', '.video-bar__cancel', []],
  ])('a primary press on %s', async (_, selector, expected) => {
    const { host, wrapper } = await bar()
    wrapper
      .get(selector)
      .element.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true, detail: 1 }))
    await settle(1)
    expect(
      host.calls.filter((call) => call.cmd.startsWith('plugin:window|')).map((call) => call.cmd),
    ).toEqual(expected)
    wrapper.unmount()
  })
})
