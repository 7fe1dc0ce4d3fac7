// Waiting for the page's own moments: its next task and its next painted frame.

/** Resolves in a task of its own, once what is queued now has run. */
export const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0))

/**
 * Resolves once the next frame has been painted: a task queued from the frame's callback runs
 * after the engine has painted that frame and sent it on. A hidden window paints no frames.
 */
export const framePainted = (): Promise<void> =>
  new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
