// A rectangle's outline.
import type { AnnotationKind } from './kind'
import { boxMark, plainStrokePatch } from './kind'
import { boxFromDrag, boxGeometry, boxPreview } from './geometry'

export const rectangle: AnnotationKind = {
  ...boxGeometry,
  grabbedUnderEveryTool: true,
  hitArea: (a, band) => ({
    tag: 'rect',
    attrs: {
      x: a.x,
      y: a.y,
      width: a.width,
      height: a.height,
      fill: 'none',
      stroke: '#000',
      'stroke-opacity': 0.001,
      'stroke-width': band,
    },
  }),
  pressedOn: 'stroke',
  shape: (a) => ({
    tag: 'rect',
    attrs: {
      x: a.x,
      y: a.y,
      width: a.width,
      height: a.height,
      fill: 'none',
      stroke: a.color,
      'stroke-width': a.stroke,
    },
  }),
  selectionMark: (a) => boxMark(a.x, a.y, a.width, a.height),
  dragged: {
    create: (start, end, style) => boxFromDrag('rectangle', start, end, style, 2),
    preview: (start, end) => boxPreview(start, end),
  },
  headMarker: false,
  holdsText: false,
  painting: {
    kind: 'shape',
    draw: (context, a) => context.strokeRect(a.x, a.y, a.width, a.height),
  },
  styles: ['colors', 'widths'],
  strokePatch: plainStrokePatch,
}
