// A straight line with round ends between its start and its end.
import type { AnnotationKind } from './kind'
import { plainStrokePatch } from './kind'
import { segmentFromDrag, segmentGeometry } from './geometry'
import { segmentAttrs, segmentHitArea, strokeSegment } from './segment'

export const line: AnnotationKind = {
  ...segmentGeometry,
  grabbedUnderEveryTool: false,
  hitArea: segmentHitArea,
  pressedOn: 'stroke',
  shape: (a) => ({
    tag: 'line',
    attrs: {
      ...segmentAttrs(a),
      stroke: a.color,
      'stroke-width': a.stroke,
      'stroke-linecap': 'round',
    },
  }),
  selectionMark: () => null,
  dragged: {
    create: (start, end, style) => segmentFromDrag('line', start, end, style),
    preview: (start, end) => ({
      tag: 'line',
      attrs: { x1: start.x, y1: start.y, x2: end.x, y2: end.y, 'stroke-linecap': 'round' },
    }),
  },
  headMarker: false,
  holdsText: false,
  painting: {
    kind: 'shape',
    draw(context, a) {
      if (a.x2 === undefined || a.y2 === undefined) return
      context.lineCap = 'round'
      strokeSegment(context, a)
    },
  },
  styles: ['colors', 'widths'],
  strokePatch: plainStrokePatch,
}
