// The geometry that several kinds share: a segment between two points (arrows and lines) and
// a box with four corner handles (the shapes, the highlighter and the region effects).
import {
  clamp,
  minAnnotationSize,
  type Annotation,
  type AnnotationGeometry,
  type AnnotationHandle,
  type HandlePosition,
  type ImageRect,
  type ImageSize,
  type Point,
} from '../model'
import type { AnnotationKind, DrawStyle, NewAnnotation, SvgNode } from './kind'

export function endPoint(annotation: Annotation): Point {
  return { x: annotation.x2 ?? annotation.x, y: annotation.y2 ?? annotation.y }
}

/** The annotation's own geometry, with its own copy of the points. */
export function geometryOf(annotation: Annotation): AnnotationGeometry {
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

export function boxBetween(a: Point, b: Point): ImageRect {
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.abs(b.x - a.x),
    height: Math.abs(b.y - a.y),
  }
}

type Geometry = Pick<AnnotationKind, 'handles' | 'move' | 'resize'>

/** Both ends are handles; a move stops when either end meets an edge of the image. */
export const segmentGeometry: Geometry = {
  handles(annotation) {
    const end = endPoint(annotation)
    return [
      { handle: 'start', x: annotation.x, y: annotation.y },
      { handle: 'end', x: end.x, y: end.y },
    ]
  },
  move(annotation, dx, dy, image) {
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
  },
  resize(annotation, handle, pointer) {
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
  },
}

export function cornerHandles(annotation: Annotation): HandlePosition[] {
  const { x, y, width, height } = annotation
  return [
    { handle: 'nw', x, y },
    { handle: 'ne', x: x + width, y },
    { handle: 'sw', x, y: y + height },
    { handle: 'se', x: x + width, y: y + height },
  ]
}

/**
 * Moves a box of the given height by (dx, dy), stopping at the edges of the image; pen points
 * move with it.
 */
export function moveBox(
  annotation: Annotation,
  dx: number,
  dy: number,
  image: ImageSize,
  boxHeight: number,
): AnnotationGeometry {
  const x = clamp(annotation.x + dx, 0, Math.max(0, image.width - annotation.width))
  const y = clamp(annotation.y + dy, 0, Math.max(0, image.height - boxHeight))
  const geometry: AnnotationGeometry = { x, y, width: annotation.width, height: annotation.height }
  if (annotation.points) {
    const shiftX = x - annotation.x
    const shiftY = y - annotation.y
    geometry.points = annotation.points.map((value, i) => value + (i % 2 === 0 ? shiftX : shiftY))
  }
  return geometry
}

/** The box corner that stays put while the given corner handle is dragged. */
export function anchorOf(annotation: Annotation, handle: AnnotationHandle): Point {
  return {
    x: handle === 'nw' || handle === 'sw' ? annotation.x + annotation.width : annotation.x,
    y: handle === 'nw' || handle === 'ne' ? annotation.y + annotation.height : annotation.y,
  }
}

/** Four corner handles; a corner drag spans the box from the opposite corner, never below the minimum. */
export const boxGeometry: Geometry = {
  handles: cornerHandles,
  move: (annotation, dx, dy, image) => moveBox(annotation, dx, dy, image, annotation.height),
  resize(annotation, handle, pointer) {
    const anchor = anchorOf(annotation, handle)
    return {
      x: Math.min(anchor.x, pointer.x),
      y: Math.min(anchor.y, pointer.y),
      width: Math.max(minAnnotationSize, Math.abs(pointer.x - anchor.x)),
      height: Math.max(minAnnotationSize, Math.abs(pointer.y - anchor.y)),
    }
  },
}

/** A segment drag: shorter than this it is taken for a slip of the hand and creates nothing. */
const leastSegmentLength = 5

export function segmentFromDrag(
  type: 'arrow' | 'line',
  start: Point,
  end: Point,
  style: DrawStyle,
): NewAnnotation | null {
  if (Math.hypot(end.x - start.x, end.y - start.y) < leastSegmentLength) return null
  const box = boxBetween(start, end)
  // Built in the stored key order: type, box, end point, then the style.
  return {
    type,
    x: start.x,
    y: start.y,
    width: box.width,
    height: box.height,
    x2: end.x,
    y2: end.y,
    color: style.color,
    stroke: style.stroke,
  }
}

/**
 * A box drag, or null below `least` in either direction; a region effect's box carries its
 * strength before the style, in the stored key order.
 */
export function boxFromDrag(
  type: Annotation['type'],
  start: Point,
  end: Point,
  style: DrawStyle,
  least: number,
  strength?: number,
): NewAnnotation | null {
  const box = boxBetween(start, end)
  if (box.width < least || box.height < least) return null
  if (strength === undefined) return { type, ...box, color: style.color, stroke: style.stroke }
  return { type, ...box, strength, color: style.color, stroke: style.stroke }
}

/** The invisible hit rectangle of a filled box: a press anywhere inside takes it. */
export function boxHitArea(
  annotation: Annotation,
  height: number,
  fill = '#000',
  fillOpacity = 0.001,
): SvgNode {
  const { x, y, width } = annotation
  return { tag: 'rect', attrs: { x, y, width, height, fill, 'fill-opacity': fillOpacity } }
}

/** The preview of a box drag: the box, stroked with the group's style. */
export function boxPreview(start: Point, end: Point, attrs: SvgNode['attrs'] = {}): SvgNode {
  return { tag: 'rect', attrs: { ...boxBetween(start, end), ...attrs } }
}
