import { describe, expect, it } from 'vitest'
import type { Annotation, AnnotationType, EditorTool } from '../model'
import { strengthPresets, toolStrength, visibleStyleGroups } from '../tools'
import { annotationKinds, draggedShapeOf, kindOf, takesPresses } from './index'

const style = { color: '#FF3B30', stroke: 4 }
const origin = { x: 10, y: 20 }

function mark(type: AnnotationType, fields: Partial<Annotation> = {}): Annotation {
  const base = { id: type, type, x: 0, y: 0, width: 40, height: 30, color: '#0A84FF', stroke: 4 }
  return { ...base, zIndex: 0, ...fields }
}

describe('a drag creates', () => {
  it.each<[EditorTool, { x: number; y: number }, boolean]>([
    // A segment needs 5 pixels of length, in any direction.
    ['arrow', { x: 13, y: 24 }, true],
    ['line', { x: 14.9, y: 20 }, false],
    // Rectangles and ellipses need 2 pixels each way, the other boxes 4.
    ['rectangle', { x: 12, y: 22 }, true],
    ['ellipse', { x: 12, y: 21.9 }, false],
    ['highlighter', { x: 13.9, y: 30 }, false],
    ['pixelate', { x: 14, y: 24 }, true],
    ['blur', { x: 6, y: 16 }, true],
  ])('under %s to %o: %s', (tool, end, created) => {
    expect(draggedShapeOf(tool)!.create(origin, end, style, 14) !== null).toBe(created)
  })

  it('its fields in the stored key order: type, box, end point, strength, then the style', () => {
    const arrow = draggedShapeOf('arrow')!.create(origin, { x: 4, y: 60 }, style, 14)!
    const blur = draggedShapeOf('blur')!.create(origin, { x: 4, y: 60 }, style, 8)!
    const ellipse = draggedShapeOf('ellipse')!.create(origin, { x: 4, y: 60 }, style, 8)!
    expect([JSON.stringify(arrow), JSON.stringify(blur), JSON.stringify(ellipse)]).toEqual([
      '{"type":"arrow","x":10,"y":20,"width":6,"height":40,"x2":4,"y2":60,"color":"#FF3B30","stroke":4}',
      '{"type":"blur","x":4,"y":20,"width":6,"height":40,"strength":8,"color":"#FF3B30","stroke":4}',
      '{"type":"ellipse","x":4,"y":20,"width":6,"height":40,"color":"#FF3B30","stroke":4}',
    ])
  })

  it.each<EditorTool>(['select', 'crop', 'pen', 'step', 'text'])(
    'nothing under %s, which does not draw by dragging',
    (tool) => {
      expect(draggedShapeOf(tool)).toBeNull()
    },
  )
})

describe('the kind table', () => {
  it.each<[AnnotationType, string[], boolean, boolean]>([
    ['arrow', ['colors', 'widths'], true, false],
    ['line', ['colors', 'widths'], false, false],
    ['rectangle', ['colors', 'widths'], true, true],
    ['ellipse', ['colors', 'widths'], false, true],
    ['highlighter', ['colors'], false, true],
    ['pen', ['colors', 'widths'], false, true],
    ['step', ['colors', 'widths'], false, true],
    ['text', ['colors', 'fontSizes'], false, true],
    ['pixelate', ['strength'], false, true],
    ['blur', ['strength'], false, true],
  ])(
    '%s: styles %o, grabbed under the pen tool %s, marked when selected %s',
    (type, styles, grabbedUnderPen, marked) => {
      const annotation = mark(type)
      expect([
        visibleStyleGroups('select', annotation),
        visibleStyleGroups(type, null),
        takesPresses(annotation, 'pen'),
        takesPresses(annotation, 'select'),
        kindOf(annotation).selectionMark(annotation, 30) !== null,
      ]).toEqual([styles, styles, grabbedUnderPen, true, marked])
    },
  )

  it('offers no style controls under the select tool without a selection, nor under crop', () => {
    expect([visibleStyleGroups('select', null), visibleStyleGroups('crop', null)]).toEqual([[], []])
  })

  it('gives pixelate and blur their strengths and starting strength; other tools keep theirs', () => {
    expect([
      strengthPresets(annotationKinds.pixelate).map((preset) => preset.value),
      strengthPresets(annotationKinds.blur).map((preset) => preset.value),
      strengthPresets(null).map((preset) => preset.value),
      toolStrength('pixelate'),
      toolStrength('blur'),
      toolStrength('arrow'),
    ]).toEqual([[8, 14, 22], [4, 8, 14], [8, 14, 22], 14, 8, undefined])
  })

  it('grows or shrinks a step about its centre when its width changes; others take the width', () => {
    const step = mark('step', { x: 100, y: 100, width: 34, height: 34 })
    expect(kindOf(step).strokePatch(step, 6)).toEqual({
      stroke: 6,
      x: 95,
      y: 95,
      width: 44,
      height: 44,
    })
    expect(kindOf(mark('pen')).strokePatch(mark('pen'), 6)).toEqual({ stroke: 6 })
  })
})
