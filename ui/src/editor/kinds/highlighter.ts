// A see-through filled box over what it marks; the box that shows it also takes presses.
import { highlighterOpacity } from '../model'
import type { AnnotationKind } from './kind'
import { boxMark, plainStrokePatch } from './kind'
import { boxFromDrag, boxGeometry, boxHitArea, boxPreview } from './geometry'

export const highlighter: AnnotationKind = {
  ...boxGeometry,
  grabbedUnderEveryTool: false,
  hitArea: (a) => boxHitArea(a, a.height, a.color, highlighterOpacity),
  pressedOn: 'fill',
  shape: () => null,
  selectionMark: (a) => boxMark(a.x, a.y, a.width, a.height),
  dragged: {
    create: (start, end, style) => boxFromDrag('highlighter', start, end, style, 4),
    preview: (start, end, style) =>
      boxPreview(start, end, {
        stroke: 'none',
        fill: style.color,
        'fill-opacity': highlighterOpacity,
      }),
  },
  headMarker: false,
  holdsText: false,
  painting: {
    kind: 'shape',
    draw(context, a) {
      context.globalAlpha = highlighterOpacity
      context.fillRect(a.x, a.y, a.width, a.height)
    },
  },
  styles: ['colors'],
  strokePatch: plainStrokePatch,
}
