// Draws a whole document (crop, picture, every annotation) onto a canvas at the picture's own
// pixel size, the way the editor shows it: first the pixelate boxes, then the blur boxes, each
// computed from the unedited picture, then every other annotation in list order above them.
import { kindOf } from './kinds'
import { clamp, stepNumbers, type Annotation, type EditorDocument } from './model'
import { effectBox, type PixelBox, type Pixels } from './regionEffects'

/**
 * The part of the document that is exported, in whole pixels: the crop (or the whole picture)
 * with its corner rounded, its size rounded and both kept inside the picture. A fractional
 * corner would resample, and so soften, every pixel of the export.
 */
export function exportRect(
  document: Pick<EditorDocument, 'cropRect' | 'imageWidth' | 'imageHeight'>,
): PixelBox {
  const { imageWidth, imageHeight } = document
  const area = document.cropRect ?? { x: 0, y: 0, width: imageWidth, height: imageHeight }
  const x = clamp(Math.round(area.x), 0, Math.max(0, imageWidth - 1))
  const y = clamp(Math.round(area.y), 0, Math.max(0, imageHeight - 1))
  return {
    x,
    y,
    width: clamp(Math.round(area.width), 1, Math.max(1, imageWidth - x)),
    height: clamp(Math.round(area.height), 1, Math.max(1, imageHeight - y)),
  }
}

/** A copy of the annotation moved by (dx, dy): its box, its end point and every pen point. */
export function translateAnnotation(annotation: Annotation, dx: number, dy: number): Annotation {
  const moved: Annotation = { ...annotation, x: annotation.x + dx, y: annotation.y + dy }
  if (annotation.x2 !== undefined) moved.x2 = annotation.x2 + dx
  if (annotation.y2 !== undefined) moved.y2 = annotation.y2 + dy
  if (annotation.points)
    moved.points = annotation.points.map((value, i) => value + (i % 2 === 0 ? dx : dy))
  return moved
}

/** Region effects lie below every shape, lower layers first; shapes lie above them all. */
function layerOf(annotation: Annotation): number {
  const { painting } = kindOf(annotation)
  return painting.kind === 'region' ? painting.layer : Number.MAX_SAFE_INTEGER
}

/** The order the screen shows: pixelate boxes, then blur boxes, then the rest, each in list order. */
export function renderOrder(annotations: readonly Annotation[]): Annotation[] {
  // The sort is stable, so each layer keeps its list order.
  return [...annotations].sort((a, b) => layerOf(a) - layerOf(b))
}

/** Draws one annotation other than a region effect; `stepNumber` is the step's number. */
function drawShape(
  context: CanvasRenderingContext2D,
  a: Annotation,
  stepNumber: number | undefined,
): void {
  const { painting } = kindOf(a)
  if (painting.kind !== 'shape') return
  context.strokeStyle = a.color
  context.fillStyle = a.color
  context.lineWidth = a.stroke
  painting.draw(context, a, stepNumber)
}

/** Where rendering draws: a context, and a way to lay computed pixels on it at a point. */
export interface RenderTarget {
  context: CanvasRenderingContext2D
  /** Composited like an image: transparent pixels leave what lies beneath. */
  drawPixels(pixels: Pixels, x: number, y: number): void
}

/**
 * Draws the document's region `area` at (0, 0): `picture` is the unedited picture, `source`
 * its pixels (read only when a pixelate or blur box needs them).
 */
export function renderDocument(
  target: RenderTarget,
  document: EditorDocument,
  picture: CanvasImageSource,
  source: () => Pixels,
  area: PixelBox,
): void {
  const { context } = target
  context.drawImage(picture, area.x, area.y, area.width, area.height, 0, 0, area.width, area.height)
  const numbers = stepNumbers(document.annotations)
  for (const annotation of renderOrder(document.annotations)) {
    context.save()
    context.beginPath()
    context.rect(0, 0, area.width, area.height)
    context.clip()
    const { painting } = kindOf(annotation)
    if (painting.kind === 'region') {
      const box = effectBox(annotation)
      const pixels = painting.effect(source(), annotation, annotation.strength)
      target.drawPixels(pixels, box.x - area.x, box.y - area.y)
    } else {
      drawShape(
        context,
        translateAnnotation(annotation, -area.x, -area.y),
        numbers.get(annotation.id),
      )
    }
    context.restore()
  }
}

const canvasUnavailable = 'Canvas 2D is unavailable'

function canvasOf(
  width: number,
  height: number,
): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } {
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const context = canvas.getContext('2d', { willReadFrequently: true })
  if (!context) throw new Error(canvasUnavailable)
  return { canvas, context }
}

/** Puts pixels on a canvas of their own size and draws it at (x, y): one pixel per pixel. */
function drawPixelsOn(
  context: CanvasRenderingContext2D,
): (pixels: Pixels, x: number, y: number) => void {
  return (pixels, x, y) => {
    const scratch = canvasOf(pixels.width, pixels.height)
    scratch.context.putImageData(
      new ImageData(pixels.data as Uint8ClampedArray<ArrayBuffer>, pixels.width, pixels.height),
      0,
      0,
    )
    context.drawImage(scratch.canvas, x, y)
  }
}

/** All pixels of a loaded picture, or null when it has not finished loading. */
export function readImagePixels(image: HTMLImageElement): Pixels | null {
  if (!image.complete || image.naturalWidth === 0) return null
  const { context } = canvasOf(image.naturalWidth, image.naturalHeight)
  context.drawImage(image, 0, 0)
  return context.getImageData(0, 0, image.naturalWidth, image.naturalHeight)
}

/** As above, for a preview: a page without a 2D context, or a picture it may not read, shows none. */
export function tryReadImagePixels(image: HTMLImageElement): Pixels | null {
  try {
    return readImagePixels(image)
  } catch {
    return null
  }
}

function loadImage(address: string): Promise<HTMLImageElement> {
  const image = new Image()
  // The picture comes from the asset scheme, another origin: without this the canvas would
  // be tainted and its pixels could not be read back.
  image.crossOrigin = 'anonymous'
  image.src = address
  return image.decode().then(() => image)
}

/** The document drawn at the picture's own pixel size, from the picture loaded anew. */
export async function renderDocumentToCanvas(
  document: EditorDocument,
  imageAddress: string,
): Promise<HTMLCanvasElement> {
  const image = await loadImage(imageAddress)
  const area = exportRect(document)
  const { canvas, context } = canvasOf(area.width, area.height)
  let source: Pixels | null = null
  const readSource = () => (source ??= readImagePixels(image)!)
  renderDocument({ context, drawPixels: drawPixelsOn(context) }, document, image, readSource, area)
  return canvas
}

export interface RenderedPicture {
  rgba: ArrayBuffer
  width: number
  height: number
}

/** The rendered document's pixels: RGBA, 8 bits each, not premultiplied, rows top to bottom. */
export async function renderForExport(
  document: EditorDocument,
  imageAddress: string,
): Promise<RenderedPicture> {
  const canvas = await renderDocumentToCanvas(document, imageAddress)
  const context = canvas.getContext('2d')
  if (!context) throw new Error(canvasUnavailable)
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height)
  return { rgba: pixels.data.buffer as ArrayBuffer, width: canvas.width, height: canvas.height }
}
