// The page's one door to the shell: commands, raw-body commands, events, asset addresses, the
// page's own window, the opener, the version and drag regions. Everything goes through the
// runtime the shell injects at document start (window.__KESTROVA__); tests put a fake there.

export interface KestrovaEvent<T = unknown> {
  event: string
  payload: T
}

export interface KestrovaRuntime {
  windowLabel: string
  invoke(cmd: string, args?: unknown): Promise<unknown>
  invokeRaw(cmd: string, body: ArrayBuffer, headers: Record<string, string>): Promise<unknown>
  listen(event: string, handler: (event: KestrovaEvent) => void): Promise<() => void>
}

declare global {
  interface Window {
    __KESTROVA__?: KestrovaRuntime
  }
}

function runtime(): KestrovaRuntime {
  const host = window.__KESTROVA__
  if (!host) {
    throw new Error('The Kestrova runtime is not available in this page')
  }
  return host
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return runtime().invoke(cmd, args ?? {}) as Promise<T>
  } catch (error) {
    return Promise.reject(error)
  }
}

export function invokeRaw<T = unknown>(
  cmd: string,
  body: ArrayBuffer,
  headers: Record<string, string>,
): Promise<T> {
  try {
    return runtime().invokeRaw(cmd, body, headers) as Promise<T>
  } catch (error) {
    return Promise.reject(error)
  }
}

export function listen<T = unknown>(
  event: string,
  handler: (event: KestrovaEvent<T>) => void,
): Promise<() => void> {
  try {
    return runtime().listen(event, handler as (event: KestrovaEvent) => void)
  } catch (error) {
    return Promise.reject(error)
  }
}

// The address under which the shell serves a local file of the asset scope.
export function assetUrl(path: string): string {
  return 'asset://localhost/' + encodeURIComponent(path)
}

export function windowLabel(): string {
  return window.__KESTROVA__?.windowLabel ?? ''
}

function windowCall(name: string): () => Promise<void> {
  return () => invoke<void>(`plugin:window|${name}`)
}

export const appWindow = {
  minimize: windowCall('minimize'),
  toggleMaximize: windowCall('toggle_maximize'),
  hide: windowCall('hide'),
  show: windowCall('show'),
  setFocus: windowCall('set_focus'),
  startDragging: windowCall('start_dragging'),
}

export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url })
}

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version')
}

const interactive = 'button, a, input, select, textarea, [role="button"], [contenteditable]'
const enabledRoots = new WeakSet<Document>()

// Elements marked [data-drag-region] move their window: a primary-button press starts dragging,
// a double click toggles maximize (the shell changes only windows that can be maximized).
// Presses on controls inside a drag region keep their own meaning.
export function enableDragRegions(root: Document = document): void {
  if (enabledRoots.has(root)) {
    return
  }
  enabledRoots.add(root)
  root.addEventListener('mousedown', (event: MouseEvent) => {
    if (event.button !== 0 || !(event.target instanceof Element)) {
      return
    }
    const region = event.target.closest('[data-drag-region]')
    if (!region || event.target.closest(interactive)) {
      return
    }
    const report = (error: unknown) => console.error('[Kestrova Window]', error)
    if (event.detail === 2) {
      invoke<void>('plugin:window|internal_toggle_maximize').catch(report)
    } else {
      event.preventDefault()
      appWindow.startDragging().catch(report)
    }
  })
}
