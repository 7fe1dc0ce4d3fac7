// An arrow: a segment from its start to its end, with a head at the end.
import type { Point } from '../model'
import type { AnnotationKind } from './kind'
import { plainStrokePatch } from './kind'
import { segmentFromDrag, segmentGeometry } from './geometry'
import { segmentAttrs, segmentHitArea, strokeSegment } from './segment'

/** The export's arrow head: five strokes long and wide, its tip one stroke beyond the end. */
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

export const arrow: AnnotationKind = {
  ...segmentGeometry,
  grabbedUnderEveryTool: true,
  hitArea: segmentHitArea,
  pressedOn: 'stroke',
  shape: (a, { markerId }) => ({
    tag: 'line',
    attrs: {
      ...segmentAttrs(a),
      stroke: a.color,
      'stroke-width': a.stroke,
      'marker-end': `url(#${markerId})`,
    },
  }),
  selectionMark: () => null,
  dragged: {
    create: (start, end, style) => segmentFromDrag('arrow', start, end, style),
    preview: (start, end, _style, markerId) => ({
      tag: 'line',
      attrs: { x1: start.x, y1: start.y, x2: end.x, y2: end.y, 'marker-end': `url(#${markerId})` },
    }),
  },
  headMarker: true,
  holdsText: false,
  painting: {
    kind: 'shape',
    draw(context, a) {
      if (a.x2 === undefined || a.y2 === undefined) return
      context.lineCap = 'butt'
      strokeSegment(context, a)
      drawArrowHead(context, { x: a.x2, y: a.y2 }, Math.atan2(a.y2 - a.y, a.x2 - a.x), a.stroke)
    },
  },
  styles: ['colors', 'widths'],
  strokePatch: plainStrokePatch,
}
