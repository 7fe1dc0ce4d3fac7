// An ellipse's outline, inside its box.
import type { Annotation } from '../model'
import type { AnnotationKind } from './kind'
import { boxMark, hitStroke, outline, plainStrokePatch } from './kind'
import { boxBetween, boxFromDrag, boxGeometry } from './geometry'

function ellipseIn(box: Pick<Annotation, 'x' | 'y' | 'width' | 'height'>): Record<string, number> {
  return {
    cx: box.x + box.width / 2,
    cy: box.y + box.height / 2,
    rx: box.width / 2,
    ry: box.height / 2,
  }
}

export const ellipse: AnnotationKind = {
  ...boxGeometry,
  grabbedUnderEveryTool: false,
  hitArea: (a, band) => ({
    tag: 'ellipse',
    attrs: { ...ellipseIn(a), fill: 'none', ...hitStroke(band) },
  }),
  pressedOn: 'stroke',
  shape: (a) => ({ tag: 'ellipse', attrs: { ...ellipseIn(a), ...outline(a) } }),
  selectionMark: (a) => boxMark(a.x, a.y, a.width, a.height),
  dragged: {
    create: (start, end, style) => boxFromDrag('ellipse', start, end, style, 2),
    preview: (start, end) => ({ tag: 'ellipse', attrs: ellipseIn(boxBetween(start, end)) }),
  },
  headMarker: false,
  holdsText: false,
  painting: {
    kind: 'shape',
    draw(context, a) {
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
    },
  },
  styles: ['colors', 'widths'],
  strokePatch: plainStrokePatch,
}
