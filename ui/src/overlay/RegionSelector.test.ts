import { afterEach, describe, expect, it } from 'vitest'
import { freshPage, mountWith, settle } from '../testing/mountWith'
import RegionSelector from './RegionSelector.vue'

afterEach(() => {
  document.body.innerHTML = ''
})

const session = {
  purpose: 'screenshot',
  monitorId: 'Primary monitor@0,0',
  previewPath: '/tmp/region-sessions/a.png',
  previewStrips: ['/tmp/region-sessions/a.1.png', '/tmp/region-sessions/a.2.png'],
  logicalWidth: 4,
  logicalHeight: 2,
  scaleFactor: 1.5,
}

interface HappyDomWindow {
  setViewport(viewport: { width: number; height: number }): void
}

const logLines = (host: ReturnType<typeof freshPage>['host']) =>
  host.callsOf('log_editor_debug_command').map((call) => call.args.message)

describe('RegionSelector start', () => {
  it('with no session yet renders nothing and logs why; the next event fetches again', async () => {
    const { host, pinia } = freshPage({
      windowLabel: 'region-selector-primary',
      answers: { get_region_overlay_command: { reject: 'no active region capture' } },
    })
    const wrapper = mountWith(RegionSelector, pinia)
    await settle()
    expect(wrapper.find('.region-selector').exists()).toBe(false)
    expect(logLines(host)).toEqual(['[overlay] no session yet: no active region capture'])
    host.emit('kestrova://region-session')
    await settle()
    expect(host.callsOf('get_region_overlay_command')).toHaveLength(2)
    expect(logLines(host).slice(1)).toEqual([
      '[overlay] session event',
      '[overlay] no session yet: no active region capture',
    ])
    wrapper.unmount()
  })

  it('a failed subscription is logged and the session is still fetched once', async () => {
    const { host, pinia } = freshPage({
      failListen: ['kestrova://region-session'],
      answers: { get_region_overlay_command: { reject: 'no active region capture' } },
    })
    const wrapper = mountWith(RegionSelector, pinia)
    await settle()
    expect(logLines(host)[0]).toBe(
      '[overlay] cannot listen: cannot listen to kestrova://region-session',
    )
    expect(host.callsOf('get_region_overlay_command')).toHaveLength(1)
    wrapper.unmount()
  })

  it('listens for keys only after the first reset, and stops at unmount', async () => {
    const { host, pinia } = freshPage({
      answers: { get_region_overlay_command: { pending: true } },
    })
    const wrapper = mountWith(RegionSelector, pinia)
    await settle()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(host.callsOf('cancel_region_capture_command')).toHaveLength(0)
    host.settle('get_region_overlay_command', { reject: 'no active region capture' })
    await settle()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(host.callsOf('cancel_region_capture_command')).toHaveLength(1)
    wrapper.unmount()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(host.callsOf('cancel_region_capture_command')).toHaveLength(1)
  })

  it('fetches a later session together with the settings and shows it once both have arrived', async () => {
    const { host, pinia } = freshPage({
      answers: {
        get_region_overlay_command: { resolve: session },
        get_capture_settings_command: { resolve: {} },
      },
    })
    const wrapper = mountWith(RegionSelector, pinia)
    await settle()
    const settingsReads = host.callsOf('get_capture_settings_command').length
    host.answer('get_capture_settings_command', { pending: true })
    host.emit('kestrova://region-session')
    await settle()
    // The session is asked for while the settings are still on their way, and not shown yet.
    expect(host.callsOf('get_capture_settings_command')).toHaveLength(settingsReads + 1)
    expect(host.callsOf('get_region_overlay_command')).toHaveLength(2)
    expect(wrapper.find('.region-selector').exists()).toBe(false)
    host.settle('get_capture_settings_command', {
      resolve: { selectionConfirmationMode: 'manual' },
    })
    await settle()
    expect(wrapper.find('.region-selector').exists()).toBe(true)
    expect(logLines(host)).toContain('[overlay] session screenshot')
    wrapper.unmount()
  })

  it('marks only the keys it acts on as handled', async () => {
    const { pinia } = freshPage({
      answers: { get_region_overlay_command: { reject: 'no active region capture' } },
    })
    const wrapper = mountWith(RegionSelector, pinia)
    await settle()
    // Immediate mode without a session: Enter does nothing, so it stays the host's.
    for (const [key, handled] of [
      ['Escape', true],
      ['Enter', false],
      ['a', false],
    ] as const) {
      const event = new KeyboardEvent('keydown', { key, cancelable: true })
      window.dispatchEvent(event)
      expect(event.defaultPrevented, key).toBe(handled)
    }
    wrapper.unmount()
  })
})

describe('RegionSelector session sent with its event', () => {
  const strips = (wrapper: ReturnType<typeof mountWith>) =>
    wrapper.findAll('.region-selector__picture img')
  const loadPicture = async (wrapper: ReturnType<typeof mountWith>) => {
    for (const strip of strips(wrapper)) await strip.trigger('load')
    await new Promise((resolve) => setTimeout(resolve, 100)) // the frame before the show
    await settle()
  }

  it('loads its picture without asking for the session or the settings first', async () => {
    const { host, pinia } = freshPage({
      answers: { get_region_overlay_command: { reject: 'no active region capture' } },
    })
    const wrapper = mountWith(RegionSelector, pinia)
    await settle()
    const asked = host.callsOf('get_region_overlay_command').length
    const settingsReads = host.callsOf('get_capture_settings_command').length
    host.emit('kestrova://region-session', { session, selectionConfirmationMode: 'manual' })
    await settle()
    expect(host.callsOf('get_region_overlay_command')).toHaveLength(asked)
    expect(host.callsOf('get_capture_settings_command')).toHaveLength(settingsReads)
    expect(strips(wrapper).map((strip) => strip.attributes('src'))).toEqual([
      'asset://localhost/%2Ftmp%2Fregion-sessions%2Fa.1.png',
      'asset://localhost/%2Ftmp%2Fregion-sessions%2Fa.2.png',
    ])
    // The page comes up only once every strip is there.
    await strips(wrapper)[0]!.trigger('load')
    await new Promise((resolve) => setTimeout(resolve, 100))
    await settle()
    expect(wrapper.find('.region-selector--ready').exists()).toBe(false)
    expect(host.callsOf('show_region_overlay_command')).toHaveLength(0)
    await loadPicture(wrapper)
    expect(wrapper.find('.region-selector--ready').exists()).toBe(true)
    expect(host.callsOf('show_region_overlay_command')).toHaveLength(1)
    // The rest of the settings is read again once the window is on its way.
    expect(host.callsOf('get_capture_settings_command')).toHaveLength(settingsReads + 1)
    // The mode came with the session: Enter is the page's in manual mode.
    const enter = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true })
    window.dispatchEvent(enter)
    expect(enter.defaultPrevented).toBe(true)
    wrapper.unmount()
  })

  it("asks to be shown only once its window has been given the session's size", async () => {
    const { host, pinia } = freshPage({
      answers: { get_region_overlay_command: { reject: 'no active region capture' } },
    })
    const happyDOM = (window as unknown as { happyDOM: HappyDomWindow }).happyDOM
    happyDOM.setViewport({ width: 1, height: 1 })
    const wrapper = mountWith(RegionSelector, pinia)
    await settle()
    host.emit('kestrova://region-session', { session, selectionConfirmationMode: 'immediate' })
    await settle()
    await loadPicture(wrapper)
    expect(host.callsOf('show_region_overlay_command')).toHaveLength(0)
    expect(wrapper.find('.region-selector--ready').exists()).toBe(false)
    happyDOM.setViewport({ width: 1024, height: 768 })
    await new Promise((resolve) => setTimeout(resolve, 100))
    await settle()
    expect(host.callsOf('show_region_overlay_command')).toHaveLength(1)
    wrapper.unmount()
  })

  it('lets the previous picture go and starts the next session without its selection', async () => {
    const { host, pinia } = freshPage({
      answers: { get_region_overlay_command: { reject: 'no active region capture' } },
    })
    const wrapper = mountWith(RegionSelector, pinia)
    await settle()
    host.emit('kestrova://region-session', { session, selectionConfirmationMode: 'immediate' })
    await settle()
    await loadPicture(wrapper)
    const first = strips(wrapper).map((strip) => strip.element)
    const overlay = wrapper.find('.region-selector')
    overlay.element.getBoundingClientRect = () => new DOMRect(0, 0, 4, 2)
    await overlay.trigger('pointerdown', { button: 0, clientX: 0, clientY: 0, pointerId: 1 })
    await overlay.trigger('pointermove', { clientX: 1, clientY: 1, pointerId: 1 })
    expect(wrapper.find('.region-selector__selection').exists()).toBe(true)
    host.emit('kestrova://region-session', { session, selectionConfirmationMode: 'immediate' })
    await settle()
    expect(first.map((strip) => strip.hasAttribute('src'))).toEqual([false, false])
    expect(wrapper.find('.region-selector__selection').exists()).toBe(false)
    expect(wrapper.find('.region-selector--ready').exists()).toBe(false)
    await loadPicture(wrapper)
    expect(host.callsOf('show_region_overlay_command')).toHaveLength(2)
    wrapper.unmount()
  })
})
