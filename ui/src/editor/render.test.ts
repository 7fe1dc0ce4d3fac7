import { describe, expect, it } from 'vitest'
import type { Annotation, EditorDocument } from './model'
import {
  exportRect,
  renderDocument,
  renderOrder,
  translateAnnotation,
  type RenderTarget,
} from './render'
import type { Pixels } from './regionEffects'

function annotation(
  id: string,
  fields: Partial<Annotation> & Pick<Annotation, 'type'>,
): Annotation {
  return {
    id,
    x: 10,
    y: 20,
    width: 30,
    height: 40,
    color: '#FF3B30',
    stroke: 4,
    zIndex: 0,
    ...fields,
  }
}

function doc(
  annotations: Annotation[],
  cropRect: EditorDocument['cropRect'] = null,
): EditorDocument {
  return { captureId: 'c', imageWidth: 200, imageHeight: 100, annotations, cropRect }
}

describe('exportRect', () => {
  it.each([
    ['no crop: the whole picture', null, { x: 0, y: 0, width: 200, height: 100 }],
    [
      'a whole-pixel crop as it is',
      { x: 100, y: 50, width: 60, height: 40 },
      { x: 100, y: 50, width: 60, height: 40 },
    ],
    [
      'fractional edges rounded',
      { x: 10.4, y: 5.6, width: 50.5, height: 20.2 },
      { x: 10, y: 6, width: 51, height: 20 },
    ],
    [
      'kept inside on the right and bottom',
      { x: 150.6, y: 80.5, width: 49.4, height: 19.5 },
      { x: 151, y: 81, width: 49, height: 19 },
    ],
    [
      'a corner below zero comes to zero',
      { x: -0.4, y: -0.2, width: 10, height: 10 },
      { x: 0, y: 0, width: 10, height: 10 },
    ],
    [
      'never below one pixel',
      { x: 3, y: 3, width: 0.2, height: 0.4 },
      { x: 3, y: 3, width: 1, height: 1 },
    ],
  ])('%s', (_name, cropRect, expected) => {
    expect(exportRect(doc([], cropRect))).toEqual(expected)
  })
})

describe('translateAnnotation', () => {
  it('moves the box, the end point and every pen point, and leaves the original alone', () => {
    const arrow = annotation('a', { type: 'arrow', x: 150, y: 100, x2: 170, y2: 130 })
    expect(translateAnnotation(arrow, -100, -50)).toMatchObject({
      x: 50,
      y: 50,
      x2: 70,
      y2: 80,
      width: 30,
      height: 40,
    })
    const pen = annotation('p', { type: 'pen', points: [1, 2, 3, 4, 5, 6] })
    const moved = translateAnnotation(pen, 10, -1)
    expect(moved.points).toEqual([11, 1, 13, 3, 15, 5])
    expect(pen.points).toEqual([1, 2, 3, 4, 5, 6])
    expect('x2' in translateAnnotation(pen, 1, 1)).toBe(false)
  })
})

/** Records what is drawn, in order: shapes by the colour they are drawn in, pixel boxes by place. */
function recordingTarget(): { target: RenderTarget; drawn: string[] } {
  const drawn: string[] = []
  const state = { strokeStyle: '', fillStyle: '' }
  const context = new Proxy(state as Record<string, unknown>, {
    get(target, name: string) {
      if (name in target) return target[name]
      return () => {
        if (name === 'drawImage') drawn.push('picture')
        if (name === 'stroke' || name === 'strokeRect' || name === 'fillRect' || name === 'fill')
          drawn.push(`${name} ${target.strokeStyle}`)
        return undefined
      }
    },
    set(target, name: string, value) {
      target[name] = value
      return true
    },
  }) as unknown as CanvasRenderingContext2D
  return {
    target: {
      context,
      drawPixels: (p: Pixels, x: number, y: number) =>
        drawn.push(`pixels ${p.width}x${p.height} at ${x},${y}`),
    },
    drawn,
  }
}

describe('the draw order', () => {
  const source = (): Pixels => ({
    data: new Uint8ClampedArray(200 * 100 * 4),
    width: 200,
    height: 100,
  })

  it('pixelate boxes, then blur boxes, then the rest in list order: an arrow listed before a blur lies above it', () => {
    const list = [
      annotation('r', { type: 'rectangle', color: '#111111' }),
      annotation('a', { type: 'arrow', x2: 90, y2: 80, color: '#222222' }),
      annotation('b', { type: 'blur', strength: 4 }),
      annotation('p', { type: 'pixelate', x: 5.4, width: 10.6 }),
      annotation('h', { type: 'highlighter', color: '#333333' }),
    ]
    expect(renderOrder(list).map((a) => a.id)).toEqual(['p', 'b', 'r', 'a', 'h'])
    const { target, drawn } = recordingTarget()
    renderDocument(target, doc(list), {} as CanvasImageSource, source, exportRect(doc(list)))
    expect(drawn).toEqual([
      'picture',
      'pixels 11x40 at 5,20',
      'pixels 30x40 at 10,20',
      'strokeRect #111111',
      'stroke #222222',
      'fill #222222',
      'fillRect #333333',
    ])
  })

  it('places pixel boxes by the snapped crop corner and reads the picture only when one is there', () => {
    let reads = 0
    const counted = () => (reads++, source())
    const { target, drawn } = recordingTarget()
    const cropped = doc([annotation('b', { type: 'blur', x: 120, y: 60 })], {
      x: 100.4,
      y: 49.6,
      width: 60,
      height: 40,
    })
    renderDocument(target, cropped, {} as CanvasImageSource, counted, exportRect(cropped))
    expect(drawn).toContain('pixels 30x40 at 20,10')
    expect(reads).toBe(1)

    reads = 0
    renderDocument(
      recordingTarget().target,
      doc([annotation('r', { type: 'rectangle' })]),
      {} as CanvasImageSource,
      counted,
      exportRect(doc([])),
    )
    expect(reads).toBe(0)
  })
})
