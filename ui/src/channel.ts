// The page's only door to the shell's injected runtime (window.__KESTROVA__).
interface KestrovaRuntime {
  windowLabel: string
  invoke(cmd: string, args?: unknown): Promise<unknown>
  invokeRaw(cmd: string, body: ArrayBuffer, headers: Record<string, string>): Promise<unknown>
  listen(
    event: string,
    handler: (event: { event: string; payload: unknown }) => void,
  ): Promise<() => void>
}

declare global {
  interface Window {
    __KESTROVA__?: KestrovaRuntime
  }
}

function runtime(): KestrovaRuntime {
  const found = window.__KESTROVA__
  if (!found) throw new Error('the page runtime is not available')
  return found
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
  handler: (event: { event: string; payload: T }) => void,
): Promise<() => void> {
  try {
    return runtime().listen(event, handler as (event: { event: string; payload: unknown }) => void)
  } catch (error) {
    return Promise.reject(error)
  }
}

export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`
}

export function windowLabel(): string {
  return runtime().windowLabel
}

async function windowCall(operation: string): Promise<void> {
  await invoke(`plugin:window|${operation}`, { label: windowLabel() })
}

export const appWindow = {
  minimize: () => windowCall('minimize'),
  toggleMaximize: () => windowCall('toggle_maximize'),
  hide: () => windowCall('hide'),
  show: () => windowCall('show'),
  setFocus: () => windowCall('set_focus'),
  startDragging: () => windowCall('start_dragging'),
}

export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url })
}

export async function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version')
}

export function enableDragRegions(root: Document = document): void {
  root.addEventListener('mousedown', (event) => {
    const target = event.target as Element | null
    if (event.button === 0 && target?.closest?.('[data-drag-region]')) {
      void appWindow.startDragging().catch(() => undefined)
    }
  })
}
