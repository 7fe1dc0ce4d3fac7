// A text: wrapped lines at the box's width; its stored height stays 0 and the lines give the
// drawn one. Only its right edge is a handle, which sets the width the lines wrap to.
import {
  defaultFontSize,
  editorFontFamily,
  editorFontWeight,
  minTextWidth,
  textLineHeight,
  wrapTextLines,
} from '../model'
import type { AnnotationKind } from './kind'
import { plainStrokePatch } from './kind'
import { boxHitArea, geometryOf, moveBox } from './geometry'

export const text: AnnotationKind = {
  handles: (a, textHeight) => [{ handle: 'e', x: a.x + a.width, y: a.y + textHeight / 2 }],
  move: (a, dx, dy, image, textHeight) => moveBox(a, dx, dy, image, textHeight),
  resize(a, handle, pointer) {
    const geometry = geometryOf(a)
    if (handle === 'e') geometry.width = Math.max(minTextWidth, pointer.x - a.x)
    return geometry
  },
  grabbedUnderEveryTool: false,
  hitArea: (a, _band, textHeight) => boxHitArea(a, textHeight),
  pressedOn: 'fill',
  shape(a, { textLines }) {
    const fontSize = a.fontSize ?? defaultFontSize
    const lineHeight = textLineHeight(fontSize)
    return {
      tag: 'text',
      attrs: {
        class: 'editor-annotation__text',
        fill: a.color,
        'font-size': fontSize,
        'font-family': editorFontFamily,
        'font-weight': '500',
      },
      children: textLines().map((line, i) => ({
        tag: 'tspan',
        attrs: { key: i, x: a.x, y: a.y + fontSize + i * lineHeight },
        children: line,
      })),
    }
  },
  selectionMark: (a, textHeight) => ({
    tag: 'rect',
    attrs: {
      class: 'editor-selection-outline',
      x: a.x - 3,
      y: a.y - 3,
      width: a.width + 6,
      height: textHeight + 6,
    },
  }),
  headMarker: false,
  holdsText: true,
  painting: {
    kind: 'shape',
    draw(context, a) {
      const size = a.fontSize ?? defaultFontSize
      context.font = `${editorFontWeight} ${size}px ${editorFontFamily}`
      context.textBaseline = 'alphabetic'
      wrapTextLines(a.text ?? '', a.width, size).forEach((line, i) => {
        context.fillText(line, a.x, a.y + size + i * textLineHeight(size))
      })
    },
  },
  styles: ['colors', 'fontSizes'],
  strokePatch: plainStrokePatch,
}
