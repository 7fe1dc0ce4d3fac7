// Draws a whole document (crop, picture, every annotation) onto a canvas at the picture's own
// pixel size, the way the editor shows it: first the pixelate boxes, then the blur boxes, each
// computed from the unedited picture, then every other annotation in list order above them.
import {
  clamp,
  contrastTextColor,
  defaultFontSize,
  editorFontFamily,
  editorFontWeight,
  highlighterOpacity,
  stepNumbers,
  textLineHeight,
  wrapTextLines,
  type Annotation,
  type EditorDocument,
  type Point,
} from './model'
import { blurRegion, effectBox, pixelateRegion, type PixelBox, type Pixels } from './regionEffects'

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

const isRegionEffect = (annotation: Annotation) =>
  annotation.type === 'pixelate' || annotation.type === 'blur'

/** The order the screen shows: pixelate boxes, then blur boxes, then the rest, each in list order. */
export function renderOrder(annotations: readonly Annotation[]): Annotation[] {
  return [
    ...annotations.filter((a) => a.type === 'pixelate'),
    ...annotations.filter((a) => a.type === 'blur'),
    ...annotations.filter((a) => !isRegionEffect(a)),
  ]
}

/** The screen's arrow head: five strokes long and wide, its tip one stroke beyond the end. */
export function drawArrowHead(
  context: CanvasRenderingContext2D,
  end: Point,
  angle: number,
  size: number,
): void {
  const cos = Math.cos(angle)
  const sin = Math.sin(angle)
  const half = 2.5 * size
  const base = { x: end.x - cos * 4 * size, y: end.y - sin * 4 * size }
  context.beginPath()
  context.moveTo(end.x + cos * size, end.y + sin * size)
  context.lineTo(base.x - sin * half, base.y + cos * half)
  context.lineTo(base.x + sin * half, base.y - cos * half)
  context.closePath()
  context.fill()
}

function strokeLine(context: CanvasRenderingContext2D, a: Annotation): void {
  context.beginPath()
  context.moveTo(a.x, a.y)
  context.lineTo(a.x2!, a.y2!)
  context.stroke()
}

/** Draws one annotation other than pixelate and blur; `stepNumber` is the step's number. */
export function drawShape(
  context: CanvasRenderingContext2D,
  a: Annotation,
  stepNumber: number | undefined,
): void {
  context.strokeStyle = a.color
  context.fillStyle = a.color
  context.lineWidth = a.stroke
  switch (a.type) {
    case 'rectangle':
      context.strokeRect(a.x, a.y, a.width, a.height)
      break
    case 'arrow':
      if (a.x2 === undefined || a.y2 === undefined) break
      context.lineCap = 'butt'
      strokeLine(context, a)
      drawArrowHead(context, { x: a.x2, y: a.y2 }, Math.atan2(a.y2 - a.y, a.x2 - a.x), a.stroke)
      break
    case 'line':
      if (a.x2 === undefined || a.y2 === undefined) break
      context.lineCap = 'round'
      strokeLine(context, a)
      break
    case 'ellipse':
      context.beginPath()
      context.ellipse(
        a.x + a.width / 2,
        a.y + a.height / 2,
        Math.max(0, a.width / 2),
        Math.max(0, a.height / 2),
        0,
        0,
        2 * Math.PI,
      )
      context.stroke()
      break
    case 'highlighter':
      context.globalAlpha = highlighterOpacity
      context.fillRect(a.x, a.y, a.width, a.height)
      break
    case 'pen': {
      const points = a.points ?? []
      if (points.length < 4) break
      context.lineCap = 'round'
      context.lineJoin = 'round'
      context.beginPath()
      context.moveTo(points[0], points[1])
      for (let i = 2; i + 1 < points.length; i += 2) context.lineTo(points[i], points[i + 1])
      context.stroke()
      break
    }
    case 'step': {
      const r = a.width / 2
      context.beginPath()
      context.arc(a.x + r, a.y + r, Math.max(0, r), 0, 2 * Math.PI)
      context.fill()
      context.fillStyle = contrastTextColor(a.color)
      context.font = `700 ${Math.round(r * 1.1)}px ${editorFontFamily}`
      context.textAlign = 'center'
      context.textBaseline = 'middle'
      context.fillText(
        stepNumber === undefined ? '' : String(stepNumber),
        a.x + r,
        a.y + r + 0.05 * r,
      )
      break
    }
    case 'text': {
      const size = a.fontSize ?? defaultFontSize
      context.font = `${editorFontWeight} ${size}px ${editorFontFamily}`
      context.textBaseline = 'alphabetic'
      wrapTextLines(a.text ?? '', a.width, size).forEach((line, i) => {
        context.fillText(line, a.x, a.y + size + i * textLineHeight(size))
      })
      break
    }
    default:
      break
  }
}

/** The computed pixels of a pixelate or blur box, taken from the unedited picture. */
function regionPixels(source: Pixels, annotation: Annotation): Pixels {
  const effect = annotation.type === 'blur' ? blurRegion : pixelateRegion
  return effect(source, annotation, annotation.strength)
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
    if (isRegionEffect(annotation)) {
      const box = effectBox(annotation)
      target.drawPixels(regionPixels(source(), annotation), box.x - area.x, box.y - area.y)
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
