// What pixelate and blur boxes share: drawn by their own layers on screen and computed from
// the unedited picture in the export, they show here only as their hit box and mark.
import type { AnnotationKind, Painting } from './kind'
import { boxMark, plainStrokePatch } from './kind'
import { boxFromDrag, boxGeometry, boxHitArea, boxPreview } from './geometry'

export function regionKind(type: 'pixelate' | 'blur', painting: Painting): AnnotationKind {
  return {
    ...boxGeometry,
    grabbedUnderEveryTool: false,
    hitArea: (a) => boxHitArea(a, a.height),
    pressedOn: 'fill',
    shape: () => null,
    selectionMark: (a) => boxMark(a.x, a.y, a.width, a.height),
    dragged: {
      create: (start, end, style, strength) => boxFromDrag(type, start, end, style, 4, strength),
      preview: (start, end) => boxPreview(start, end, { class: 'editor-interaction__region' }),
    },
    headMarker: false,
    holdsText: false,
    painting,
    styles: ['strength'],
    strokePatch: plainStrokePatch,
  }
}
