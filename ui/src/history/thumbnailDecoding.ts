// Loaded thumbnails are decoded and drawn once at their card's size, a few at a time, each in a
// task of its own. The grid loads thumbnails some rows before they scroll into view. Left as
// they are, a thumbnail is decoded in the frame that first paints it, a whole row of them in one
// frame as the row comes in, and every later paint scales the full picture down to the card
// again. Drawn here as they load, the decoding and the scaling fall between frames, once, and a
// paint only copies the card-sized drawing. A thumbnail painted before its turn comes is simply
// shown as the picture, as without this.
import { nextTask } from '../frames'

const waiting: Array<{ picture: HTMLImageElement; canvas: HTMLCanvasElement }> = []
const drawers = 3
let running = 0

// The rounded top corners of the box the canvas fills, in CSS pixels. They are cut out of the
// drawing itself: the box does not clip its contents, since a rounded clip around every card of
// the grid made each frame of a scroll markedly longer.
function topCorners(canvas: HTMLCanvasElement): [number, number] {
  const box = canvas.parentElement
  if (!box) return [0, 0]
  const style = getComputedStyle(box)
  return [parseFloat(style.borderTopLeftRadius) || 0, parseFloat(style.borderTopRightRadius) || 0]
}

// Draws the picture as `object-fit: cover` shows it, at the canvas's size in device pixels,
// within its box's rounded corners; the canvas is marked drawn so that it is shown in place of
// the picture.
export function drawCovering(picture: HTMLImageElement, canvas: HTMLCanvasElement): void {
  const width = Math.round(canvas.clientWidth * window.devicePixelRatio)
  const height = Math.round(canvas.clientHeight * window.devicePixelRatio)
  const context = canvas.getContext('2d')
  if (
    !context ||
    width === 0 ||
    height === 0 ||
    picture.naturalWidth === 0 ||
    picture.naturalHeight === 0
  )
    return
  canvas.width = width
  canvas.height = height
  const scale = Math.max(width / picture.naturalWidth, height / picture.naturalHeight)
  const drawnWidth = picture.naturalWidth * scale
  const drawnHeight = picture.naturalHeight * scale
  const [left, right] = topCorners(canvas).map((corner) => corner * window.devicePixelRatio)
  if (left > 0 || right > 0) {
    context.beginPath()
    context.roundRect(0, 0, width, height, [left, right, 0, 0])
    context.clip()
  }
  context.imageSmoothingQuality = 'high'
  context.drawImage(
    picture,
    (width - drawnWidth) / 2,
    (height - drawnHeight) / 2,
    drawnWidth,
    drawnHeight,
  )
  canvas.dataset.drawn = ''
}

// Canvases waiting or being drawn: each is drawn once however often it is asked for meanwhile,
// and at the size it has when its turn comes.
const queued = new Set<HTMLCanvasElement>()

async function drawWaiting(): Promise<void> {
  running++
  for (let next = waiting.shift(); next; next = waiting.shift()) {
    const { picture, canvas } = next
    if (picture.isConnected) {
      const decoded = await picture.decode().then(
        () => true,
        () => false,
      )
      if (decoded && picture.isConnected) drawCovering(picture, canvas)
    }
    queued.delete(canvas)
    await nextTask()
  }
  running--
}

function queueDrawing(picture: HTMLImageElement, canvas: HTMLCanvasElement): void {
  if (queued.has(canvas)) return
  queued.add(canvas)
  waiting.push({ picture, canvas })
  if (running < drawers) void drawWaiting()
}

// A drawing is made for one card size: when the grid changes its column count the card grows
// or shrinks, and a drawing scaled up from a smaller card would look soft. One observer for all
// cards draws each again at its new size.
const pictures = new WeakMap<HTMLCanvasElement, HTMLImageElement>()
let observer: ResizeObserver | null = null

function drawnAtOtherSize(canvas: HTMLCanvasElement): boolean {
  return (
    canvas.dataset.drawn !== undefined &&
    canvas.clientWidth > 0 &&
    canvas.clientHeight > 0 &&
    (canvas.width !== Math.round(canvas.clientWidth * window.devicePixelRatio) ||
      canvas.height !== Math.round(canvas.clientHeight * window.devicePixelRatio))
  )
}

function redrawResized(entries: ResizeObserverEntry[]): void {
  for (const { target } of entries) {
    const canvas = target as HTMLCanvasElement // only card canvases are observed
    const picture = pictures.get(canvas)
    if (picture && drawnAtOtherSize(canvas)) queueDrawing(picture, canvas)
  }
}

/** Draws the loaded picture into the card's canvas, and again whenever the card's size changes. */
export function drawAtCardSize(picture: HTMLImageElement, canvas: HTMLCanvasElement): void {
  if (typeof ResizeObserver !== 'undefined') {
    observer ??= new ResizeObserver(redrawResized)
    pictures.set(canvas, picture)
    observer.observe(canvas)
  }
  queueDrawing(picture, canvas)
}

/** Ends the redrawing of a card's canvas that is going away. */
export function forgetCardDrawing(canvas: HTMLCanvasElement): void {
  observer?.unobserve(canvas)
  pictures.delete(canvas)
}
