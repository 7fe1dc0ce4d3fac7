// A rectangle's outline.
import type { AnnotationKind } from './kind'
import type { Annotation } from '../model'
import { boxMark, hitStroke, outline, plainStrokePatch } from './kind'
import { boxFromDrag, boxGeometry, boxPreview } from './geometry'

const boxOf = ({ x, y, width, height }: Annotation) => ({ x, y, width, height })

export const rectangle: AnnotationKind = {
  ...boxGeometry,
  grabbedUnderEveryTool: true,
  hitArea: (a, band) => ({
    tag: 'rect',
    attrs: { ...boxOf(a), fill: 'none', ...hitStroke(band) },
  }),
  pressedOn: 'stroke',
  shape: (a) => ({ tag: 'rect', attrs: { ...boxOf(a), ...outline(a) } }),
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
