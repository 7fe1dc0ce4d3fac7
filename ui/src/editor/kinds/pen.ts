// A freehand stroke through its points; its box is the points' bounds.
import {
  minAnnotationSize,
  pointsBounds,
  type Annotation,
  type AnnotationGeometry,
  type AnnotationHandle,
  type Point,
} from '../model'
import type { AnnotationKind } from './kind'
import { boxMark, hitStroke, outline, plainStrokePatch } from './kind'
import { anchorOf, cornerHandles, moveBox } from './geometry'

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

const polyline = (a: Annotation) => (a.points ?? []).join(' ')
const roundJoins = { 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }

export const pen: AnnotationKind = {
  handles: cornerHandles,
  move: (a, dx, dy, image) => moveBox(a, dx, dy, image, a.height),
  resize: resizePen,
  grabbedUnderEveryTool: false,
  hitArea: (a, band) => ({
    tag: 'polyline',
    attrs: { points: polyline(a), fill: 'none', ...hitStroke(band), ...roundJoins },
  }),
  pressedOn: 'stroke',
  shape: (a) => ({ tag: 'polyline', attrs: { points: polyline(a), ...outline(a), ...roundJoins } }),
  // The mark takes in the stroke's width around the points.
  selectionMark: (a) =>
    boxMark(a.x - a.stroke / 2, a.y - a.stroke / 2, a.width + a.stroke, a.height + a.stroke),
  headMarker: false,
  holdsText: false,
  painting: {
    kind: 'shape',
    draw(context, a) {
      const points = a.points ?? []
      if (points.length < 4) return
      context.lineCap = 'round'
      context.lineJoin = 'round'
      context.beginPath()
      context.moveTo(points[0], points[1])
      for (let i = 2; i + 1 < points.length; i += 2) context.lineTo(points[i], points[i + 1])
      context.stroke()
    },
  },
  styles: ['colors', 'widths'],
  strokePatch: plainStrokePatch,
}
