// Loaded thumbnails are decoded ahead of their first paint, a few at a time, each in a task of
// its own. The grid loads thumbnails some rows before they scroll into view; left undecoded, a
// thumbnail is decoded in the frame that first paints it, a whole row of them in one frame as
// the row comes in. Decoded here as they load, that work falls between frames instead. A
// thumbnail painted before its turn comes is simply decoded by that paint, as without this.

const waiting: HTMLImageElement[] = []
const decoders = 3
let running = 0

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0))

async function decodeWaiting(): Promise<void> {
  running++
  for (let picture = waiting.shift(); picture; picture = waiting.shift()) {
    if (picture.isConnected) await picture.decode().catch(() => undefined)
    await nextTask()
  }
  running--
}

export function decodeAhead(picture: HTMLImageElement): void {
  waiting.push(picture)
  if (running < decoders) void decodeWaiting()
}
