// The editor's document, the crop's geometry and the text rules shared by the screen and the
// export; each annotation kind's own geometry lives with the kind, in kinds/. Everything is in
// image pixels of the capture's PNG (origin top-left, fractions allowed).
// No framework and no store here: plain values in, plain values out.

export interface Point {
  x: number
  y: number
}

export interface ImageSize {
  width: number
  height: number
}

export interface ImageRect {
  x: number
  y: number
  width: number
  height: number
}

export type AnnotationType =
  | 'arrow'
  | 'line'
  | 'rectangle'
  | 'ellipse'
  | 'highlighter'
  | 'pen'
  | 'step'
  | 'text'
  | 'pixelate'
  | 'blur'

export type EditorTool = 'select' | AnnotationType | 'crop'

/**
 * One mark on the image. All types share this record; a field a type does not use is
 * absent (never present as undefined), so the JSON form of a list is stable.
 */
export interface Annotation {
  id: string
  type: AnnotationType
  /** Top-left corner of the box; for arrows and lines the start point. */
  x: number
  y: number
  /** Size of the box; for arrows and lines the distances between the points; 0 high for text. */
  width: number
  height: number
  /** End point of an arrow or line. */
  x2?: number
  y2?: number
  /** Pen only: the stroke flattened as x0, y0, x1, y1, ... */
  points?: number[]
  /** Pixelate block size or blur radius. */
  strength?: number
  text?: string
  fontSize?: number
  color: string
  stroke: number
  zIndex: number
}

export type AnnotationPatch = Partial<Omit<Annotation, 'id'>>

export interface EditorDocument {
  captureId: string
  imageWidth: number
  imageHeight: number
  /** In drawing order: a later entry lies above an earlier one. */
  annotations: Annotation[]
  /** The applied crop; null shows the whole image. */
  cropRect: ImageRect | null
}

/** The geometry fields of an annotation only; applied with the store's `updateAnnotation`. */
export type AnnotationGeometry = Pick<
  Annotation,
  'x' | 'y' | 'width' | 'height' | 'x2' | 'y2' | 'points'
>

export type AnnotationHandle = 'start' | 'end' | 'e' | 'nw' | 'ne' | 'sw' | 'se'
export type CropHandle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w'

export interface HandlePosition {
  handle: AnnotationHandle
  x: number
  y: number
}

export const highlighterOpacity = 0.4
export const minAnnotationSize = 4
export const minTextWidth = 40
export const minCropSize = 16
export const editorFontFamily = 'Inter, "Segoe UI", sans-serif'
export const editorFontWeight = 500
export const defaultBlurStrength = 8
export const defaultPixelateStrength = 14
export const defaultFontSize = 24

/** min(max(v, lo), hi): when lo is above hi, the upper bound wins. */
export function clamp(value: number, lo: number, hi: number): number {
  return Math.min(Math.max(value, lo), hi)
}

/** A deep copy that shares nothing with the document: own list, annotations, points and crop. */
export function snapshotDocument(document: EditorDocument): EditorDocument {
  return {
    captureId: document.captureId,
    imageWidth: document.imageWidth,
    imageHeight: document.imageHeight,
    annotations: document.annotations.map(copyAnnotation),
    cropRect: document.cropRect === null ? null : copyRect(document.cropRect),
  }
}

function copyAnnotation(annotation: Annotation): Annotation {
  // Spreading keeps the stored key order; `points` is replaced in its own place.
  const copy = { ...annotation }
  if (annotation.points) copy.points = [...annotation.points]
  return copy
}

function copyRect(rect: ImageRect): ImageRect {
  return { x: rect.x, y: rect.y, width: rect.width, height: rect.height }
}

/**
 * Appends a new annotation with a fresh random id and `zIndex` = the number of annotations
 * before it; for use inside the store's `commit`. Returns the added annotation, which keeps
 * its own copy of the points (the caller's list may be reused or cleared).
 */
export function addAnnotation(
  document: EditorDocument,
  fields: Omit<Annotation, 'id' | 'zIndex'>,
): Annotation {
  const annotation: Annotation = {
    id: crypto.randomUUID(),
    ...fields,
    zIndex: document.annotations.length,
  }
  if (fields.points) annotation.points = [...fields.points]
  document.annotations.push(annotation)
  return annotation
}

/**
 * Copies the patch's fields onto the annotation (a point list as a copy of its own); a field
 * given as undefined is not copied, so a field stays absent rather than undefined.
 */
export function applyPatch(annotation: Annotation, patch: AnnotationPatch): void {
  const fields = annotation as unknown as Record<string, unknown>
  for (const [key, value] of Object.entries(patch)) {
    if (value !== undefined) fields[key] = Array.isArray(value) ? [...value] : value
  }
}

export function stepDiameter(stroke: number): number {
  if (stroke <= 2) return 26
  if (stroke >= 6) return 44
  return 34
}

/** Each step's number by list order, starting at 1; other types do not count. */
export function stepNumbers(annotations: readonly Annotation[]): Map<string, number> {
  const numbers = new Map<string, number>()
  for (const annotation of annotations) {
    if (annotation.type === 'step') numbers.set(annotation.id, numbers.size + 1)
  }
  return numbers
}

/** Dark digits on light colours (luma above 170), white ones otherwise. */
export function contrastTextColor(color: string): string {
  const value = Number.parseInt(color.slice(1), 16)
  const red = (value >> 16) & 0xff
  const green = (value >> 8) & 0xff
  const blue = value & 0xff
  const luma = 0.299 * red + 0.587 * green + 0.114 * blue
  return luma > 170 ? '#111111' : '#FFFFFF'
}

/** The box around a flat x, y list; an empty list gives an empty box at the origin. */
export function pointsBounds(points: readonly number[]): ImageRect {
  if (points.length < 2) return { x: 0, y: 0, width: 0, height: 0 }
  let left = points[0]
  let right = points[0]
  let top = points[1]
  let bottom = points[1]
  for (let i = 2; i + 1 < points.length; i += 2) {
    left = Math.min(left, points[i])
    right = Math.max(right, points[i])
    top = Math.min(top, points[i + 1])
    bottom = Math.max(bottom, points[i + 1])
  }
  return { x: left, y: top, width: right - left, height: bottom - top }
}

/** Where an image point lands on screen when the viewport's corner sits at the origin. */
export function imageToViewport(point: Point, viewport: ImageRect, scale: number): Point {
  return { x: (point.x - viewport.x) * scale, y: (point.y - viewport.y) * scale }
}

function rectFromEdges(left: number, top: number, right: number, bottom: number): ImageRect {
  return { x: left, y: top, width: right - left, height: bottom - top }
}

/** The box spanned by two points, clamped into the image; it may be smaller than a crop. */
export function cropFromPoints(a: Point, b: Point, image: ImageSize): ImageRect {
  return rectFromEdges(
    clamp(Math.min(a.x, b.x), 0, image.width),
    clamp(Math.min(a.y, b.y), 0, image.height),
    clamp(Math.max(a.x, b.x), 0, image.width),
    clamp(Math.max(a.y, b.y), 0, image.height),
  )
}

export function moveCrop(rect: ImageRect, delta: Point, image: ImageSize): ImageRect {
  return {
    x: clamp(rect.x + delta.x, 0, image.width - rect.width),
    y: clamp(rect.y + delta.y, 0, image.height - rect.height),
    width: rect.width,
    height: rect.height,
  }
}

/** Moves the edges the handle names; an edge never comes closer than the minimum to its opposite. */
export function resizeCrop(
  rect: ImageRect,
  handle: CropHandle,
  point: Point,
  image: ImageSize,
): ImageRect {
  let left = rect.x
  let top = rect.y
  let right = rect.x + rect.width
  let bottom = rect.y + rect.height
  if (handle.includes('w')) left = clamp(point.x, 0, right - minCropSize)
  if (handle.includes('e')) right = clamp(point.x, left + minCropSize, image.width)
  if (handle.includes('n')) top = clamp(point.y, 0, bottom - minCropSize)
  if (handle.includes('s')) bottom = clamp(point.y, top + minCropSize, image.height)
  return rectFromEdges(left, top, right, bottom)
}

export function textLineHeight(fontSize: number): number {
  return 1.25 * fontSize
}

/** The part of a 2D drawing context that text measuring needs. */
export interface TextMeasuringContext {
  font: string
  measureText(text: string): { width: number }
}

// One measuring context for the whole page, made on first use. Null where the page has no
// 2D context (happy-dom, for one): widths are then estimated.
let sharedContext: TextMeasuringContext | null | undefined

export function measuringContext(): TextMeasuringContext | null {
  if (sharedContext === undefined) {
    sharedContext =
      typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d')
  }
  return sharedContext
}

function fontOf(fontSize: number, fontFamily: string, fontWeight: number): string {
  return `${fontWeight} ${fontSize}px ${fontFamily}`
}

/** A width function with the font set once; without a context, characters × size × 0.6. */
function textWidthFunction(
  context: TextMeasuringContext | null,
  fontSize: number,
  fontFamily: string,
  fontWeight: number,
): (text: string) => number {
  if (!context) return (text) => Array.from(text).length * fontSize * 0.6
  context.font = fontOf(fontSize, fontFamily, fontWeight)
  return (text) => context.measureText(text).width
}

export function measureTextWidth(
  context: TextMeasuringContext | null,
  text: string,
  fontSize: number,
  fontFamily: string = editorFontFamily,
  fontWeight: number = editorFontWeight,
): number {
  return textWidthFunction(context, fontSize, fontFamily, fontWeight)(text)
}

/**
 * Breaks text into the lines the screen, the text box and the export all draw: at line feeds,
 * then between words where the next word would overflow. Only a first word too wide for a
 * line of its own is broken, between whole code points.
 */
export function wrapTextLines(
  text: string,
  maxWidth: number,
  fontSize: number,
  fontFamily: string = editorFontFamily,
  fontWeight: number = editorFontWeight,
  context: TextMeasuringContext | null = measuringContext(),
): string[] {
  const widthOf = textWidthFunction(context, fontSize, fontFamily, fontWeight)
  const lines: string[] = []
  for (const paragraph of text.split('\n')) {
    if (paragraph === '') {
      lines.push('')
      continue
    }
    let line = ''
    for (const word of paragraph.split(/\s+/)) {
      const candidate = line === '' ? word : `${line} ${word}`
      if (line !== '' && widthOf(candidate) > maxWidth) {
        lines.push(line)
        line = word
      } else if (line === '' && widthOf(word) > maxWidth) {
        let part = ''
        for (const character of word) {
          if (part !== '' && widthOf(part + character) > maxWidth) {
            lines.push(part)
            part = character
          } else {
            part += character
          }
        }
        line = part
      } else {
        line = candidate
      }
    }
    lines.push(line)
  }
  return lines
}

/** The drawn height of a text annotation (its stored height stays 0); 0 for other types. */
export function textHeightOf(annotation: Annotation): number {
  if (annotation.type !== 'text') return 0
  const fontSize = annotation.fontSize ?? defaultFontSize
  return (
    wrapTextLines(annotation.text ?? '', annotation.width, fontSize).length *
    textLineHeight(fontSize)
  )
}
