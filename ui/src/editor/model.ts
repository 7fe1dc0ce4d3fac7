// The editor's document and the geometry and text rules shared by the screen and the export.
// Everything is in image pixels of the capture's PNG (origin top-left, fractions allowed).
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

export function isLineLike(annotation: Pick<Annotation, 'type'>): boolean {
  return annotation.type === 'arrow' || annotation.type === 'line'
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

function endPoint(annotation: Annotation): Point {
  return { x: annotation.x2 ?? annotation.x, y: annotation.y2 ?? annotation.y }
}

export function annotationHandles(annotation: Annotation, textHeight: number): HandlePosition[] {
  const { x, y, width, height } = annotation
  if (isLineLike(annotation)) {
    const end = endPoint(annotation)
    return [
      { handle: 'start', x, y },
      { handle: 'end', x: end.x, y: end.y },
    ]
  }
  if (annotation.type === 'text') return [{ handle: 'e', x: x + width, y: y + textHeight / 2 }]
  if (annotation.type === 'step') return []
  return [
    { handle: 'nw', x, y },
    { handle: 'ne', x: x + width, y },
    { handle: 'sw', x, y: y + height },
    { handle: 'se', x: x + width, y: y + height },
  ]
}

/** The annotation's own geometry, with its own copy of the points. */
function geometryOf(annotation: Annotation): AnnotationGeometry {
  const geometry: AnnotationGeometry = {
    x: annotation.x,
    y: annotation.y,
    width: annotation.width,
    height: annotation.height,
  }
  if (annotation.x2 !== undefined) geometry.x2 = annotation.x2
  if (annotation.y2 !== undefined) geometry.y2 = annotation.y2
  if (annotation.points) geometry.points = [...annotation.points]
  return geometry
}

function shiftedPoints(points: readonly number[], dx: number, dy: number): number[] {
  return points.map((value, i) => value + (i % 2 === 0 ? dx : dy))
}

/**
 * Moves by (dx, dy), limited so the annotation stays inside the image: an arrow or line stops
 * when either end meets an edge; a box stops at the edges (text by its computed height).
 */
export function moveAnnotation(
  annotation: Annotation,
  dx: number,
  dy: number,
  image: ImageSize,
  textHeight: number,
): AnnotationGeometry {
  if (isLineLike(annotation)) {
    const end = endPoint(annotation)
    const stepX = clamp(
      dx,
      -Math.min(annotation.x, end.x),
      image.width - Math.max(annotation.x, end.x),
    )
    const stepY = clamp(
      dy,
      -Math.min(annotation.y, end.y),
      image.height - Math.max(annotation.y, end.y),
    )
    return {
      x: annotation.x + stepX,
      y: annotation.y + stepY,
      width: annotation.width,
      height: annotation.height,
      x2: end.x + stepX,
      y2: end.y + stepY,
    }
  }
  const boxHeight = annotation.type === 'text' ? textHeight : annotation.height
  const x = clamp(annotation.x + dx, 0, Math.max(0, image.width - annotation.width))
  const y = clamp(annotation.y + dy, 0, Math.max(0, image.height - boxHeight))
  const geometry: AnnotationGeometry = { x, y, width: annotation.width, height: annotation.height }
  if (annotation.points)
    geometry.points = shiftedPoints(annotation.points, x - annotation.x, y - annotation.y)
  return geometry
}

/** The box corner that stays put while the given corner handle is dragged. */
function anchorOf(annotation: Annotation, handle: AnnotationHandle): Point {
  return {
    x: handle === 'nw' || handle === 'sw' ? annotation.x + annotation.width : annotation.x,
    y: handle === 'nw' || handle === 'ne' ? annotation.y + annotation.height : annotation.y,
  }
}

/**
 * The scale along one axis that brings the dragged corner (old extent e0 from the anchor)
 * to the pointer (new extent e1), never below the minimum size; its sign mirrors the
 * drawing only once the pointer crosses the anchor.
 */
function penScale(e0: number, e1: number): number {
  if (e0 === 0) return 1
  const ratio = e1 / e0
  const size = Math.max(Math.abs(ratio), minAnnotationSize / Math.abs(e0))
  return ratio < 0 ? -size : size
}

function resizePen(
  annotation: Annotation,
  handle: AnnotationHandle,
  pointer: Point,
): AnnotationGeometry {
  const anchor = anchorOf(annotation, handle)
  const dragged = {
    x: anchor.x === annotation.x ? annotation.x + annotation.width : annotation.x,
    y: anchor.y === annotation.y ? annotation.y + annotation.height : annotation.y,
  }
  const scaleX = penScale(dragged.x - anchor.x, pointer.x - anchor.x)
  const scaleY = penScale(dragged.y - anchor.y, pointer.y - anchor.y)
  const points = (annotation.points ?? []).map((value, i) =>
    i % 2 === 0 ? anchor.x + (value - anchor.x) * scaleX : anchor.y + (value - anchor.y) * scaleY,
  )
  return { ...pointsBounds(points), points }
}

/** Drags a handle to the image point (first clamped into the image). */
export function resizeAnnotation(
  annotation: Annotation,
  handle: AnnotationHandle,
  point: Point,
  image: ImageSize,
): AnnotationGeometry {
  const pointer = { x: clamp(point.x, 0, image.width), y: clamp(point.y, 0, image.height) }
  const geometry = geometryOf(annotation)
  switch (annotation.type) {
    case 'arrow':
    case 'line': {
      const start = handle === 'start' ? pointer : { x: annotation.x, y: annotation.y }
      const end = handle === 'end' ? pointer : endPoint(annotation)
      return {
        x: start.x,
        y: start.y,
        width: Math.abs(end.x - start.x),
        height: Math.abs(end.y - start.y),
        x2: end.x,
        y2: end.y,
      }
    }
    case 'text':
      if (handle === 'e') geometry.width = Math.max(minTextWidth, pointer.x - annotation.x)
      return geometry
    case 'step':
      return geometry
    case 'pen':
      return resizePen(annotation, handle, pointer)
    default: {
      const anchor = anchorOf(annotation, handle)
      return {
        x: Math.min(anchor.x, pointer.x),
        y: Math.min(anchor.y, pointer.y),
        width: Math.max(minAnnotationSize, Math.abs(pointer.x - anchor.x)),
        height: Math.max(minAnnotationSize, Math.abs(pointer.y - anchor.y)),
      }
    }
  }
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
