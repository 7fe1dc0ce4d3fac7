import { appWindow } from './channel'

// The main window's own buttons. A refused operation leaves the window as it was and is only
// reported on the console.
async function attempt(operation: () => Promise<void>, failureLine: string): Promise<void> {
  try {
    await operation()
  } catch (error) {
    console.error(failureLine, error)
  }
}

export const windowActions = {
  minimize: () => attempt(() => appWindow.minimize(), '[Tessivar Window] minimize failed'),
  toggleMaximize: () =>
    attempt(() => appWindow.toggleMaximize(), '[Tessivar Window] toggle maximize failed'),
  hide: () => attempt(() => appWindow.hide(), '[Tessivar Window] hide failed'),
  startDragging: () =>
    attempt(() => appWindow.startDragging(), '[Tessivar Window] start dragging failed'),
}
