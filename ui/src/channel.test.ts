import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  appWindow,
  assetUrl,
  enableDragRegions,
  getVersion,
  invoke,
  invokeRaw,
  listen,
  openUrl,
  windowLabel,
  type KestrovaRuntime,
} from './channel'

function installHost(): KestrovaRuntime & { calls: unknown[][] } {
  const calls: unknown[][] = []
  const host = {
    calls,
    windowLabel: 'main',
    invoke: vi.fn(async (cmd: string, args?: unknown) => {
      calls.push([cmd, args])
      return cmd === 'plugin:app|version' ? '0.1.21' : null
    }),
    invokeRaw: vi.fn(async (cmd: string, body: ArrayBuffer, headers: Record<string, string>) => {
      calls.push([cmd, body.byteLength, headers])
      return 'saved'
    }),
    listen: vi.fn(async () => () => undefined),
  }
  window.__KESTROVA__ = host
  return host
}

describe('channel', () => {
  let host: ReturnType<typeof installHost>
  beforeEach(() => {
    host = installHost()
  })
  afterEach(() => {
    delete window.__KESTROVA__
    document.body.innerHTML = ''
  })

  it('sends commands with an argument object, raw bodies with their headers', async () => {
    await invoke('get_capture_settings_command')
    await invoke('save', { a: 1 })
    expect(await invokeRaw('copy_editor_png_command', new ArrayBuffer(8), { 'x-width': '2' })).toBe(
      'saved',
    )
    expect(host.calls).toEqual([
      ['get_capture_settings_command', {}],
      ['save', { a: 1 }],
      ['copy_editor_png_command', 8, { 'x-width': '2' }],
    ])
  })

  it('maps the window actions, the opener and the version to shell calls', async () => {
    await appWindow.minimize()
    await appWindow.toggleMaximize()
    await appWindow.hide()
    await appWindow.show()
    await appWindow.setFocus()
    await appWindow.startDragging()
    await openUrl('https://kestrova.app')
    expect(await getVersion()).toBe('0.1.21')
    expect(host.calls.map((call) => call[0])).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|hide',
      'plugin:window|show',
      'plugin:window|set_focus',
      'plugin:window|start_dragging',
      'plugin:opener|open_url',
      'plugin:app|version',
    ])
    expect(host.calls[6][1]).toEqual({ url: 'https://kestrova.app' })
    expect(windowLabel()).toBe('main')
  })

  it('passes listeners to the runtime', async () => {
    const handler = vi.fn()
    const unlisten = await listen('kestrova://navigate-history', handler)
    expect(host.listen).toHaveBeenCalledWith('kestrova://navigate-history', handler)
    expect(typeof unlisten).toBe('function')
  })

  it('encodes the whole local path into the asset address', () => {
    expect(assetUrl('/home/u/Pictures/Kestrova/a b#?%.png')).toBe(
      'asset://localhost/%2Fhome%2Fu%2FPictures%2FKestrova%2Fa%20b%23%3F%25.png',
    )
  })

  it('rejects instead of throwing when there is no runtime', async () => {
    delete window.__KESTROVA__
    await expect(invoke('x')).rejects.toThrow('runtime is not available')
    await expect(listen('e', () => undefined)).rejects.toThrow()
    expect(windowLabel()).toBe('')
  })

  it('drags from marked regions, toggles maximize on a double click, leaves controls alone', () => {
    document.body.innerHTML =
      '<header data-drag-region><span id="title">Kestrova</span><button id="b">x</button></header><main id="m"></main>'
    enableDragRegions(document)
    enableDragRegions(document) // a second call adds no second listener
    const press = (id: string, init: MouseEventInit) =>
      document
        .getElementById(id)!
        .dispatchEvent(new MouseEvent('mousedown', { bubbles: true, ...init }))
    press('title', { button: 0, detail: 1 })
    press('title', { button: 0, detail: 2 })
    press('title', { button: 2, detail: 1 })
    press('b', { button: 0, detail: 1 })
    press('m', { button: 0, detail: 1 })
    expect(host.calls.map((call) => call[0])).toEqual([
      'plugin:window|start_dragging',
      'plugin:window|internal_toggle_maximize',
    ])
  })
})
