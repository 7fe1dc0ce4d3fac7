import { describe, expect, it } from 'vitest'
import { annotationHandles, moveAnnotation, resizeAnnotation } from './kinds'
import {
  clamp,
  contrastTextColor,
  cropFromPoints,
  imageToViewport,
  measureTextWidth,
  measuringContext,
  moveCrop,
  pointsBounds,
  resizeCrop,
  snapshotDocument,
  stepDiameter,
  stepNumbers,
  textHeightOf,
  textLineHeight,
  wrapTextLines,
  type Annotation,
  type AnnotationType,
  type EditorDocument,
  type TextMeasuringContext,
} from './model'

const image = { width: 200, height: 100 }

function mark(type: AnnotationType, fields: Partial<Annotation> = {}): Annotation {
  return {
    id: fields.id ?? type,
    type,
    x: 0,
    y: 0,
    width: 0,
    height: 0,
    color: '#FF3B30',
    stroke: 4,
    zIndex: 0,
    ...fields,
  }
}

const pen = (points: number[]) => mark('pen', { ...pointsBounds(points), points })

/**
 * A measuring context with fixed glyph widths: 10 px a code point, 20 px for one beyond the
 * basic plane (an emoji); a lone surrogate measures 10 px like any other code point.
 */
function fixedWidthContext(): TextMeasuringContext & { fonts: string[] } {
  const fonts: string[] = []
  return {
    fonts,
    get font() {
      return fonts[fonts.length - 1] ?? ''
    },
    set font(value: string) {
      fonts.push(value)
    },
    measureText: (text: string) => ({
      width: Array.from(text).reduce(
        (sum, glyph) => sum + (glyph.codePointAt(0)! > 0xffff ? 20 : 10),
        0,
      ),
    }),
  }
}

describe('clamp', () => {
  it.each([
    [5, 0, 10, 5],
    [-3, 0, 10, 0],
    [12, 0, 10, 10],
    [5, 10, 0, 0], // the bounds cross: the upper one wins
  ])('clamp(%d, %d, %d) = %d', (value, lo, hi, expected) => {
    expect(clamp(value, lo, hi)).toBe(expected)
  })
})

describe('snapshotDocument', () => {
  const live: EditorDocument = {
    captureId: 'cap',
    imageWidth: 200,
    imageHeight: 100,
    annotations: [
      mark('rectangle', { x: 1, y: 2, width: 3, height: 4 }),
      pen([1, 2, 3, 4]),
      mark('text', { text: 'hi', fontSize: 18, stroke: 0 }),
    ],
    cropRect: { x: 5, y: 6, width: 50, height: 40 },
  }

  it('copies everything, keeping key order and leaving absent fields absent', () => {
    const copy = snapshotDocument(live)
    expect(copy).toEqual(live)
    expect(JSON.stringify(copy)).toBe(JSON.stringify(live))
    expect('points' in copy.annotations[0]).toBe(false)
    expect(snapshotDocument({ ...live, cropRect: null }).cropRect).toBeNull()
  })

  it('shares no list, annotation, point list or crop with the original', () => {
    const copy = snapshotDocument(live)
    expect(copy.annotations).not.toBe(live.annotations)
    copy.annotations.forEach((annotation, i) => expect(annotation).not.toBe(live.annotations[i]))
    expect(copy.annotations[1].points).not.toBe(live.annotations[1].points)
    expect(copy.cropRect).not.toBe(live.cropRect)
  })
})

describe('small helpers', () => {
  it.each([
    ['arrow', true],
    ['line', true],
    ['rectangle', false],
    ['pen', false],
    ['text', false],
  ] as const)('a %s is held by its two ends: %s', (type, expected) => {
    const handles = annotationHandles(mark(type), 0).map((position) => position.handle)
    expect(handles.includes('start') && handles.includes('end')).toBe(expected)
  })

  it.each([
    [1, 26],
    [2, 26],
    [3, 34],
    [4, 34],
    [5, 34],
    [6, 44],
    [8, 44],
  ])('stepDiameter(%d) = %d', (stroke, expected) => {
    expect(stepDiameter(stroke)).toBe(expected)
  })

  it.each([
    // The eight presets with their luma: above 170 gets dark digits.
    ['#FFD60A', '#111111'], // 203.0
    ['#FFFFFF', '#111111'], // 255
    ['#FF3B30', '#FFFFFF'], // 116.35
    ['#FF9500', '#FFFFFF'], // 163.7
    ['#34C759', '#FFFFFF'], // 142.5
    ['#0A84FF', '#FFFFFF'], // 109.5
    ['#BF5AF2', '#FFFFFF'], // 137.5
    ['#111111', '#FFFFFF'], // 17
    ['#ffd60a', '#111111'], // lower-case digits read the same
  ])('contrastTextColor(%s) = %s', (color, expected) => {
    expect(contrastTextColor(color)).toBe(expected)
  })

  it('numbers steps by list order, skipping other types', () => {
    const list = [
      mark('rectangle', { id: 'r' }),
      mark('step', { id: 's1' }),
      mark('text', { id: 't' }),
      mark('step', { id: 's2' }),
      mark('pen', { id: 'p' }),
      mark('step', { id: 's3' }),
    ]
    expect([...stepNumbers(list)]).toEqual([
      ['s1', 1],
      ['s2', 2],
      ['s3', 3],
    ])
    expect(stepNumbers([mark('arrow')]).size).toBe(0)
  })

  it.each([
    [[10, 20, -5, 40, 30, 0], { x: -5, y: 0, width: 35, height: 40 }],
    [[7, 8, 7, 8], { x: 7, y: 8, width: 0, height: 0 }],
    [[1.5, 2.5, 4, 3], { x: 1.5, y: 2.5, width: 2.5, height: 0.5 }],
    [[], { x: 0, y: 0, width: 0, height: 0 }],
  ])('pointsBounds(%o)', (points, expected) => {
    expect(pointsBounds(points)).toEqual(expected)
  })

  it.each([
    [{ x: 120, y: 90 }, { x: 100, y: 50, width: 80, height: 40 }, 0.5, { x: 10, y: 20 }],
    [{ x: 0, y: 0 }, { x: 100, y: 50, width: 80, height: 40 }, 0.5, { x: -50, y: -25 }],
    [{ x: 33, y: 44 }, { x: 0, y: 0, width: 200, height: 100 }, 1, { x: 33, y: 44 }],
  ])('imageToViewport(%o, %o, %d)', (point, viewport, scale, expected) => {
    expect(imageToViewport(point, viewport, scale)).toEqual(expected)
  })
})

describe('annotationHandles', () => {
  it.each([
    [
      mark('arrow', { x: 10, y: 20, x2: 30, y2: 40 }),
      0,
      [
        ['start', 10, 20],
        ['end', 30, 40],
      ],
    ],
    [
      mark('line', { x: 10, y: 20 }),
      0,
      [
        ['start', 10, 20],
        ['end', 10, 20],
      ],
    ],
    [mark('text', { x: 10, y: 20, width: 100 }), 60, [['e', 110, 50]]],
    [mark('step', { x: 10, y: 20, width: 34, height: 34 }), 0, []],
    [
      mark('rectangle', { x: 10, y: 20, width: 30, height: 40 }),
      0,
      [
        ['nw', 10, 20],
        ['ne', 40, 20],
        ['sw', 10, 60],
        ['se', 40, 60],
      ],
    ],
    [
      pen([0, 0, 8, 6]),
      0,
      [
        ['nw', 0, 0],
        ['ne', 8, 0],
        ['sw', 0, 6],
        ['se', 8, 6],
      ],
    ],
  ])('%o', (annotation, textHeight, expected) => {
    expect(
      annotationHandles(annotation, textHeight).map(({ handle, x, y }) => [handle, x, y]),
    ).toEqual(expected)
  })

  it('puts a text handle at half the height its wrapped lines take', () => {
    // Estimated at 12 px a character: "hello world" (132) wraps into two lines of 25.
    const text = mark('text', {
      x: 10,
      y: 20,
      width: 100,
      text: 'hello world',
      fontSize: 20,
      stroke: 0,
    })
    expect(annotationHandles(text, textHeightOf(text))).toEqual([{ handle: 'e', x: 110, y: 45 }])
  })
})

describe('moveAnnotation', () => {
  const box = mark('rectangle', { x: 10, y: 10, width: 50, height: 20 })
  const arrow = mark('arrow', { x: 10, y: 50, x2: 150, y2: 60, width: 140, height: 10 })
  it.each([
    ['a box by a small step', box, [5, -3], 0, { x: 15, y: 7, width: 50, height: 20 }],
    [
      'a box pushed far right ends flush with the edge',
      box,
      [1000, 0],
      0,
      { x: 150, y: 10, width: 50, height: 20 },
    ],
    [
      'a box pushed past the top-left corner',
      box,
      [-50, -50],
      0,
      { x: 0, y: 0, width: 50, height: 20 },
    ],
    [
      'a box larger than the image stays at 0',
      mark('highlighter', { x: 10, y: 10, width: 300, height: 20 }),
      [5, 0],
      0,
      { x: 0, y: 10, width: 300, height: 20 },
    ],
    [
      'an arrow stops when its end meets the right edge',
      arrow,
      [100, 0],
      0,
      { x: 60, y: 50, width: 140, height: 10, x2: 200, y2: 60 },
    ],
    [
      'an arrow stops when its start meets the left edge',
      arrow,
      [-100, 0],
      0,
      { x: 0, y: 50, width: 140, height: 10, x2: 140, y2: 60 },
    ],
    [
      'an arrow stops at the bottom edge',
      arrow,
      [0, 100],
      0,
      { x: 10, y: 90, width: 140, height: 10, x2: 150, y2: 100 },
    ],
    [
      'a line without an end point moves as a point',
      mark('line', { x: 10, y: 10 }),
      [300, 0],
      0,
      { x: 200, y: 10, width: 0, height: 0, x2: 200, y2: 10 },
    ],
    [
      'a text is limited by its computed height',
      mark('text', { x: 10, y: 10, width: 100 }),
      [0, 1000],
      60,
      { x: 10, y: 40, width: 100, height: 0 },
    ],
    [
      'a pen moves its points with its box',
      pen([10, 10, 30, 20]),
      [500, 500],
      0,
      { x: 180, y: 90, width: 20, height: 10, points: [180, 90, 200, 100] },
    ],
  ])('%s', (_name, annotation, [dx, dy], textHeight, expected) => {
    expect(moveAnnotation(annotation, dx, dy, image, textHeight)).toEqual(expected)
  })
})

describe('resizeAnnotation', () => {
  const box = mark('rectangle', { x: 50, y: 40, width: 30, height: 20 })
  const text = mark('text', { x: 20, y: 20, width: 100, stroke: 0 })
  const arrow = mark('arrow', { x: 10, y: 10, x2: 50, y2: 30, width: 40, height: 20 })
  const dash = pen([10, 10, 30, 20])
  it.each([
    [
      '"se" onto its anchor leaves 4 × 4',
      box,
      'se',
      { x: 50, y: 40 },
      { x: 50, y: 40, width: 4, height: 4 },
    ],
    ['"se" outwards', box, 'se', { x: 100, y: 80 }, { x: 50, y: 40, width: 50, height: 40 }],
    [
      '"se" across the anchor flips the box',
      box,
      'se',
      { x: 20, y: 10 },
      { x: 20, y: 10, width: 30, height: 30 },
    ],
    [
      '"nw" outside the image is clamped to it',
      box,
      'nw',
      { x: -10, y: -10 },
      { x: 0, y: 0, width: 80, height: 60 },
    ],
    ['"ne"', box, 'ne', { x: 90, y: 30 }, { x: 50, y: 30, width: 40, height: 30 }],
    [
      '"sw"',
      mark('ellipse', { x: 50, y: 40, width: 30, height: 20 }),
      'sw',
      { x: 40, y: 90 },
      { x: 40, y: 40, width: 40, height: 50 },
    ],
    ['text "e" never below 40', text, 'e', { x: 30, y: 0 }, { x: 20, y: 20, width: 40, height: 0 }],
    ['text "e" widens', text, 'e', { x: 150, y: 5 }, { x: 20, y: 20, width: 130, height: 0 }],
    [
      'text "e" stops at the image edge',
      text,
      'e',
      { x: 900, y: 5 },
      { x: 20, y: 20, width: 180, height: 0 },
    ],
    [
      'text with another handle is unchanged',
      text,
      'nw',
      { x: 0, y: 0 },
      { x: 20, y: 20, width: 100, height: 0 },
    ],
    [
      'a step is unchanged',
      mark('step', { x: 5, y: 6, width: 34, height: 34 }),
      'se',
      { x: 90, y: 90 },
      { x: 5, y: 6, width: 34, height: 34 },
    ],
    [
      'arrow "start"',
      arrow,
      'start',
      { x: 0, y: 40 },
      { x: 0, y: 40, width: 50, height: 10, x2: 50, y2: 30 },
    ],
    [
      'arrow "end" outside the image',
      arrow,
      'end',
      { x: 300, y: -5 },
      { x: 10, y: 10, width: 190, height: 10, x2: 200, y2: 0 },
    ],
    [
      'pen "nw" outwards grows towards the pointer without mirroring',
      dash,
      'nw',
      { x: 0, y: 0 },
      { x: 0, y: 0, width: 30, height: 20, points: [0, 0, 30, 20] },
    ],
    [
      'pen "nw" past the anchor mirrors the drawing',
      dash,
      'nw',
      { x: 50, y: 40 },
      { x: 30, y: 20, width: 20, height: 20, points: [50, 40, 30, 20] },
    ],
    [
      'pen "nw" onto the anchor keeps 4 × 4',
      dash,
      'nw',
      { x: 30, y: 20 },
      { x: 26, y: 16, width: 4, height: 4, points: [26, 16, 30, 20] },
    ],
    [
      'a flat pen keeps factor 1 across its zero extent',
      pen([10, 50, 60, 50]),
      'se',
      { x: 100, y: 90 },
      { x: 10, y: 50, width: 90, height: 0, points: [10, 50, 100, 50] },
    ],
  ] as const)('%s', (_name, annotation, handle, point, expected) => {
    expect(resizeAnnotation(annotation, handle, point, image)).toEqual(expected)
  })
})

describe('crop helpers', () => {
  it.each([
    [
      { x: 150, y: 80 },
      { x: 10, y: 20 },
      { x: 10, y: 20, width: 140, height: 60 },
    ],
    [
      { x: -50, y: -5 },
      { x: 300, y: 200 },
      { x: 0, y: 0, width: 200, height: 100 },
    ],
    [
      { x: 10, y: 10 },
      { x: 15, y: 12 },
      { x: 10, y: 10, width: 5, height: 2 },
    ], // below 16 is allowed
  ])('cropFromPoints(%o, %o)', (a, b, expected) => {
    expect(cropFromPoints(a, b, image)).toEqual(expected)
  })

  const crop = { x: 50, y: 20, width: 100, height: 50 }
  it.each([
    [
      { x: 10, y: 5 },
      { x: 60, y: 25, width: 100, height: 50 },
    ],
    [
      { x: 1000, y: 1000 },
      { x: 100, y: 50, width: 100, height: 50 },
    ],
    [
      { x: -1000, y: 0 },
      { x: 0, y: 20, width: 100, height: 50 },
    ],
  ])('moveCrop by %o', (delta, expected) => {
    expect(moveCrop(crop, delta, image)).toEqual(expected)
  })

  it.each([
    ['w', { x: 190, y: 0 }, { x: 134, y: 20, width: 16, height: 50 }], // stops 16 left of the right edge
    ['w', { x: -10, y: 0 }, { x: 0, y: 20, width: 150, height: 50 }],
    ['e', { x: 300, y: 0 }, { x: 50, y: 20, width: 150, height: 50 }],
    ['e', { x: 0, y: 0 }, { x: 50, y: 20, width: 16, height: 50 }],
    ['n', { x: 0, y: -10 }, { x: 50, y: 0, width: 100, height: 70 }],
    ['s', { x: 0, y: 10 }, { x: 50, y: 20, width: 100, height: 16 }],
    ['nw', { x: 10, y: 10 }, { x: 10, y: 10, width: 140, height: 60 }],
    ['se', { x: 5, y: 5 }, { x: 50, y: 20, width: 16, height: 16 }],
    ['ne', { x: 160, y: 90 }, { x: 50, y: 54, width: 110, height: 16 }],
    ['sw', { x: 60, y: 99 }, { x: 60, y: 20, width: 90, height: 79 }],
  ] as const)('resizeCrop %s to %o', (handle, point, expected) => {
    expect(resizeCrop(crop, handle, point, image)).toEqual(expected)
  })
})

describe('text metrics', () => {
  it('measures on the given context with the editor font, else estimates by code points', () => {
    const context = fixedWidthContext()
    expect(measureTextWidth(context, 'abc', 24)).toBe(30)
    expect(context.font).toBe('500 24px Inter, "Segoe UI", sans-serif')
    measureTextWidth(context, 'x', 18, 'serif', 700)
    expect(context.font).toBe('700 18px serif')
    expect(measureTextWidth(null, 'abc', 20)).toBeCloseTo(36)
    expect(measureTextWidth(null, '😀a', 20)).toBeCloseTo(24)
  })

  it('has no measuring context in happy-dom, so the page tests run on the estimate', () => {
    expect(measuringContext()).toBeNull()
  })

  it('gives 1.25 × the font size per line', () => {
    expect(textLineHeight(24)).toBe(30)
  })
})

describe('wrapTextLines', () => {
  // Both measures give a letter one width: 10 px on the stub context, and 10 × 0.6 = 6 px on
  // the estimate, which also counts an emoji as one character where the stub makes it wider.
  const measures = [
    {
      name: 'a fixed-width context',
      unit: 10,
      context: fixedWidthContext as () => TextMeasuringContext | null,
      emojiWord: ['ab', '😀c', 'def'],
    },
    { name: 'the estimate', unit: 6, context: () => null, emojiWord: ['ab😀', 'cde', 'f'] },
  ]
  describe.each(measures)('over $name', ({ unit, context, emojiWord }) => {
    const wrap = (text: string, maxUnits: number) =>
      wrapTextLines(text, maxUnits * unit, 10, undefined, undefined, context())
    it.each([
      ['an empty text gives one empty line', '', 5, ['']],
      ['a line exactly as wide as the maximum fits', 'ab cd', 5, ['ab cd']],
      ['words move on once the line would be wider', 'ab cd', 4.9, ['ab', 'cd']],
      ['an empty middle line is kept', 'ab\n\ncd', 5, ['ab', '', 'cd']],
      ['blank runs and leading blanks collapse', '   ab  \t  cd', 5, ['ab cd']],
      ['a line of blanks only gives an empty line', '   ', 5, ['']],
      [
        'the same word after another word moves to its own line unbroken',
        'x ab😀cdef',
        3,
        ['x', 'ab😀cdef'],
      ],
      ['a single character wider than the maximum stays on its own line', 'WW', 0.5, ['W', 'W']],
      [
        'a broken word leaves its last part as the line to go on',
        'abcdefg hi',
        5,
        ['abcde', 'fg hi'],
      ],
      ['every text line wraps on its own', 'ab cd ef\ngh', 5, ['ab cd', 'ef', 'gh']],
    ])('%s', (_name, text, maxUnits, expected) => {
      expect(wrap(text, maxUnits)).toEqual(expected)
    })

    it('breaks an over-wide first word by whole code points, never inside an emoji', () => {
      expect(wrap('ab😀cdef', 3)).toEqual(emojiWord)
    })
  })

  it('sets the font once on the context, with the family and weight given', () => {
    const context = fixedWidthContext()
    wrapTextLines('one two three four', 50, 32, 'serif', 400, context)
    expect(context.fonts).toEqual(['400 32px serif'])
  })
})

describe('textHeightOf', () => {
  // happy-dom has no 2D context: widths are estimated at 0.6 × the font size a character.
  const text = (fields: Partial<Annotation>) => mark('text', { stroke: 0, ...fields })
  it.each([
    ['one line', text({ text: 'hello', width: 100, fontSize: 20 }), 25],
    ['two lines by wrapping', text({ text: 'hello world', width: 100, fontSize: 20 }), 50],
    ['three lines with an empty one', text({ text: 'a\n\nb', width: 100, fontSize: 20 }), 75],
    ['a missing font size counts as 24', text({ text: 'hi', width: 100 }), 30],
    ['a missing text is one empty line', text({ width: 100, fontSize: 20 }), 25],
    ['0 for other types', mark('rectangle', { width: 100, height: 40 }), 0],
    ['0 for a step', mark('step', { width: 34, height: 34 }), 0],
  ])('%s', (_name, annotation, expected) => {
    expect(textHeightOf(annotation)).toBe(expected)
  })
})
