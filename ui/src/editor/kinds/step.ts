// A numbered circle placed with one press; its number is its place among the steps.
import { contrastTextColor, editorFontFamily, stepDiameter, type Annotation } from '../model'
import type { AnnotationKind } from './kind'
import { boxMark } from './kind'
import { geometryOf, moveBox } from './geometry'

const centreOf = (a: Annotation) => ({ x: a.x + a.width / 2, y: a.y + a.height / 2 })

export const step: AnnotationKind = {
  handles: () => [],
  move: (a, dx, dy, image) => moveBox(a, dx, dy, image, a.height),
  resize: geometryOf,
  grabbedUnderEveryTool: false,
  hitArea: (a) => {
    const r = a.width / 2
    return {
      tag: 'circle',
      attrs: { fill: '#000', 'fill-opacity': 0.001, cx: a.x + r, cy: a.y + r, r },
    }
  },
  pressedOn: 'fill',
  shape: (a, { stepNumber }) => {
    const r = a.width / 2
    return {
      tag: 'g',
      attrs: {},
      children: [
        { tag: 'circle', attrs: { cx: a.x + r, cy: a.y + r, r, fill: a.color } },
        {
          tag: 'text',
          attrs: {
            x: a.x + r,
            y: a.y + 0.525 * a.width,
            'font-size': Math.round(0.55 * a.width),
            'font-family': editorFontFamily,
            'font-weight': '700',
            fill: contrastTextColor(a.color),
            'text-anchor': 'middle',
            'dominant-baseline': 'middle',
          },
          children: String(stepNumber ?? ''),
        },
      ],
    }
  },
  selectionMark: (a) => boxMark(a.x, a.y, a.width, a.height),
  headMarker: false,
  holdsText: false,
  painting: {
    kind: 'shape',
    draw(context, a, stepNumber) {
      const r = a.width / 2
      context.beginPath()
      context.arc(a.x + r, a.y + r, Math.max(0, r), 0, 2 * Math.PI)
      context.fill()
      context.fillStyle = contrastTextColor(a.color)
      context.font = `700 ${Math.round(r * 1.1)}px ${editorFontFamily}`
      context.textAlign = 'center'
      context.textBaseline = 'middle'
      context.fillText(
        stepNumber === undefined ? '' : String(stepNumber),
        a.x + r,
        a.y + r + 0.05 * r,
      )
    },
  },
  styles: ['colors', 'widths'],
  // A step's size follows its width; it grows or shrinks about its centre.
  strokePatch(a, stroke) {
    const d = stepDiameter(stroke)
    const centre = centreOf(a)
    return { stroke, x: centre.x - d / 2, y: centre.y - d / 2, width: d, height: d }
  },
}
