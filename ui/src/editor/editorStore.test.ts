import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useAnnotationStore } from './editorStore'
import { moveAnnotation } from './kinds'
import {
  addAnnotation,
  stepNumbers,
  textHeightOf,
  type Annotation,
  type AnnotationType,
  type ImageRect,
} from './model'

type Store = ReturnType<typeof useAnnotationStore>
type Step = (store: Store) => void

beforeEach(() => {
  setActivePinia(createPinia())
  vi.spyOn(console, 'info').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

// Scripted steps, as the editor view and the drawing surface call them.
const open =
  (captureId: string, width = 200, height = 100): Step =>
  (store) =>
    store.open(captureId, width, height)
const draw =
  (id: string, x: number, y: number, type: AnnotationType = 'rectangle'): Step =>
  (store) =>
    store.commit((document) => {
      document.annotations.push({
        id,
        type,
        x,
        y,
        width: 20,
        height: 20,
        color: '#FF3B30',
        stroke: 4,
        zIndex: document.annotations.length,
      })
    })
const select =
  (id: string | null): Step =>
  (store) => {
    store.selectedId = id
  }
const undo: Step = (store) => store.undo()
const redo: Step = (store) => store.redo()
const remove: Step = (store) => store.removeSelected()
const crop =
  (rect: ImageRect): Step =>
  (store) =>
    store.applyCrop(rect)
const begin: Step = (store) => store.beginGesture()
const end: Step = (store) => store.endGesture()
const cancel: Step = (store) => store.cancelGesture()

/** A live update of a drag: every step starts from the annotation as the drag began. */
function dragTo(id: string, dx: number, dy: number): Step {
  return (store) => {
    const original = store.gestureStart?.annotations.find((annotation) => annotation.id === id)
    const document = store.document
    if (!original || !document) return
    const size = { width: document.imageWidth, height: document.imageHeight }
    store.updateAnnotation(id, moveAnnotation(original, dx, dy, size, textHeightOf(original)))
  }
}
const drag = (id: string, moves: Array<[number, number]>): Step[] => [
  begin,
  ...moves.map(([dx, dy]) => dragTo(id, dx, dy)),
  end,
]
const nudge = (id: string, dx: number, dy: number): Step[] => [begin, dragTo(id, dx, dy), end]

/** The annotations as "id@x,y", steps with their number as "id#n@x,y". */
function summary(store: Store) {
  const annotations = store.document?.annotations ?? []
  const numbers = stepNumbers(annotations)
  return {
    annotations: annotations.map(
      ({ id, x, y }) => `${id}${numbers.has(id) ? `#${numbers.get(id)}` : ''}@${x},${y}`,
    ),
    crop: store.document?.cropRect ?? null,
    past: store.past.length,
    future: store.future.length,
    selected: store.selectedId,
    document: store.document
      ? `${store.document.captureId} ${store.document.imageWidth}x${store.document.imageHeight}`
      : 'none',
    gesture: store.gestureStart !== null,
    tool: store.tool,
    style: `${store.currentStyle.color}/${store.currentStyle.stroke}`,
  }
}
type Summary = ReturnType<typeof summary>
type Expected = Pick<Summary, 'annotations' | 'crop' | 'past' | 'future' | 'selected'> &
  Partial<Summary>

const box = { x: 10, y: 10, width: 50, height: 40 }

describe('editor store sequences', () => {
  const rows: Array<[string, Step[], Expected]> = [
    [
      'open twice with one id keeps annotations, crop, history and selection (the sizes are not re-read)',
      [
        open('A'),
        draw('a', 1, 1),
        draw('b', 2, 2),
        crop(box),
        undo,
        select('a'),
        open('A', 999, 999),
      ],
      {
        annotations: ['a@1,1', 'b@2,2'],
        crop: null,
        past: 2,
        future: 1,
        selected: 'a',
        document: 'A 200x100',
      },
    ],
    [
      'open with another id resets all but tool and style',
      [
        (store) => {
          store.tool = 'pen'
          store.currentStyle = { color: '#34C759', stroke: 6 }
        },
        open('A'),
        draw('a', 1, 1),
        crop(box),
        undo,
        select('a'),
        open('B', 640, 480),
      ],
      {
        annotations: [],
        crop: null,
        past: 0,
        future: 0,
        selected: null,
        document: 'B 640x480',
        tool: 'pen',
        style: '#34C759/6',
      },
    ],
    [
      'three draws, two undos and one draw empty the redo stack',
      [open('A'), draw('a', 1, 1), draw('b', 2, 2), draw('c', 3, 3), undo, undo, draw('d', 4, 4)],
      { annotations: ['a@1,1', 'd@4,4'], crop: null, past: 2, future: 0, selected: null },
    ],
    [
      '... and one undo then leaves the first annotation only',
      [
        open('A'),
        draw('a', 1, 1),
        draw('b', 2, 2),
        draw('c', 3, 3),
        undo,
        undo,
        draw('d', 4, 4),
        undo,
      ],
      { annotations: ['a@1,1'], crop: null, past: 1, future: 1, selected: null },
    ],
    [
      'undo and redo clear the selection',
      [open('A'), draw('a', 1, 1), select('a'), undo, select('x'), redo],
      { annotations: ['a@1,1'], crop: null, past: 1, future: 0, selected: null },
    ],
    [
      'undo on an empty undo stack changes nothing, the redo stack and selection included',
      [open('A'), draw('a', 1, 1), undo, select('x'), undo],
      { annotations: [], crop: null, past: 0, future: 1, selected: 'x' },
    ],
    [
      'redo on an empty redo stack changes nothing',
      [open('A'), draw('a', 1, 1), select('a'), redo],
      { annotations: ['a@1,1'], crop: null, past: 1, future: 0, selected: 'a' },
    ],
    [
      'a drag released where it began leaves no step',
      [
        open('A'),
        draw('a', 10, 10),
        select('a'),
        ...drag('a', [
          [30, 0],
          [30, 20],
          [0, 0],
        ]),
      ],
      { annotations: ['a@10,10'], crop: null, past: 1, future: 0, selected: 'a', gesture: false },
    ],
    [
      'a nudge clamped at the image edge leaves no step (and keeps the redo stack)',
      [open('A'), draw('b', 5, 5), draw('a', 0, 10), draw('c', 7, 7), undo, ...nudge('a', -1, 0)],
      { annotations: ['b@5,5', 'a@0,10'], crop: null, past: 2, future: 1, selected: null },
    ],
    [
      'a moved drag leaves exactly one step however many live updates it made',
      [
        open('A'),
        draw('a', 10, 10),
        draw('b', 0, 0),
        undo,
        ...drag(
          'a',
          Array.from({ length: 25 }, (_, i) => [i, i] as [number, number]),
        ),
      ],
      { annotations: ['a@34,34'], crop: null, past: 2, future: 0, gesture: false, selected: null },
    ],
    [
      'nudges are one step each',
      [
        open('A'),
        draw('a', 10, 10),
        ...nudge('a', 1, 0),
        ...nudge('a', 1, 0),
        ...nudge('a', 0, 10),
      ],
      { annotations: ['a@12,20'], crop: null, past: 4, future: 0, selected: null },
    ],
    [
      'cancelGesture restores the annotations and leaves both stacks',
      [
        open('A'),
        draw('a', 10, 10),
        draw('b', 0, 0),
        undo,
        begin,
        dragTo('a', 30, 30),
        dragTo('a', 40, 5),
        cancel,
      ],
      { annotations: ['a@10,10'], crop: null, past: 1, future: 1, selected: null, gesture: false },
    ],
    [
      'cancelGesture without a gesture does nothing',
      [open('A'), draw('a', 10, 10), cancel, end],
      { annotations: ['a@10,10'], crop: null, past: 1, future: 0, selected: null },
    ],
    [
      'the colour an annotation already has, through updateSelectedStyle, is still a step',
      [
        open('A'),
        draw('a', 1, 1),
        draw('b', 2, 2),
        undo,
        select('a'),
        (store) => store.updateSelectedStyle({ color: '#FF3B30' }),
      ],
      { annotations: ['a@1,1'], crop: null, past: 2, future: 0, selected: 'a' },
    ],
    [
      'updateSelectedStyle and updateText of an unknown id take an unchanged step',
      [
        open('A'),
        draw('a', 1, 1),
        select('ghost'),
        (store) => store.updateSelectedStyle({ x: 50 }),
        (store) => store.updateText('ghost', { text: 'boo' }),
      ],
      { annotations: ['a@1,1'], crop: null, past: 3, future: 0, selected: 'ghost' },
    ],
    [
      'updateSelectedStyle without a selection does nothing',
      [open('A'), draw('a', 1, 1), (store) => store.updateSelectedStyle({ x: 50 })],
      { annotations: ['a@1,1'], crop: null, past: 1, future: 0, selected: null },
    ],
    [
      'deleting step 2 of three renumbers the third',
      [
        open('A'),
        draw('s1', 1, 1, 'step'),
        draw('s2', 2, 2, 'step'),
        draw('s3', 3, 3, 'step'),
        select('s2'),
        remove,
      ],
      { annotations: ['s1#1@1,1', 's3#2@3,3'], crop: null, past: 4, future: 0, selected: null },
    ],
    [
      '... and undo brings back 1, 2, 3',
      [
        open('A'),
        draw('s1', 1, 1, 'step'),
        draw('s2', 2, 2, 'step'),
        draw('s3', 3, 3, 'step'),
        select('s2'),
        remove,
        undo,
      ],
      {
        annotations: ['s1#1@1,1', 's2#2@2,2', 's3#3@3,3'],
        crop: null,
        past: 3,
        future: 1,
        selected: null,
      },
    ],
    [
      'removeSelected without a selection does nothing',
      [open('A'), draw('a', 1, 1), remove],
      { annotations: ['a@1,1'], crop: null, past: 1, future: 0, selected: null },
    ],
    [
      'applyCrop and resetCrop are steps of their own',
      [
        open('A'),
        crop(box),
        (store) => store.resetCrop(),
        crop({ x: 0, y: 0, width: 20, height: 20 }),
        undo,
        undo,
      ],
      { annotations: [], crop: box, past: 1, future: 2, selected: null },
    ],
    [
      'every action without a document does nothing',
      [
        select('x'),
        draw('a', 1, 1),
        undo,
        redo,
        remove,
        (store) => store.updateSelectedStyle({ color: '#111111' }),
        begin,
        (store) => store.updateAnnotation('x', { x: 5 }),
        end,
        begin,
        cancel,
        (store) => store.updateText('x', { text: 'boo' }),
        crop(box),
        (store) => store.resetCrop(),
      ],
      {
        annotations: [],
        crop: null,
        past: 0,
        future: 0,
        selected: 'x',
        document: 'none',
        gesture: false,
      },
    ],
    // A gesture never spans an undo and never outlives its document.
    [
      'undo during a drag does nothing; the release takes the drag as one step',
      [
        open('A'),
        draw('a', 10, 10),
        draw('b', 0, 0),
        select('a'),
        begin,
        dragTo('a', 5, 5),
        undo,
        end,
      ],
      { annotations: ['a@15,15', 'b@0,0'], crop: null, past: 3, future: 0, selected: 'a' },
    ],
    [
      '... and an undo after the release takes back the drag alone',
      [
        open('A'),
        draw('a', 10, 10),
        draw('b', 0, 0),
        select('a'),
        begin,
        dragTo('a', 5, 5),
        undo,
        end,
        undo,
      ],
      { annotations: ['a@10,10', 'b@0,0'], crop: null, past: 2, future: 1, selected: null },
    ],
    [
      'redo during a drag does nothing',
      [open('A'), draw('a', 10, 10), draw('b', 0, 0), undo, begin, dragTo('a', 5, 5), redo, end],
      { annotations: ['a@15,15'], crop: null, past: 2, future: 0, selected: null },
    ],
    [
      'removeSelected during a drag does nothing, so Escape restores the document with its history',
      [
        open('A'),
        draw('a', 10, 10),
        draw('b', 0, 0),
        select('a'),
        begin,
        dragTo('a', 5, 5),
        remove,
        cancel,
      ],
      { annotations: ['a@10,10', 'b@0,0'], crop: null, past: 2, future: 0, selected: 'a' },
    ],
    [
      'a new capture during a drag, then the release, Escape and undo leave the new document empty',
      [
        open('A'),
        draw('a', 10, 10),
        crop(box),
        select('a'),
        begin,
        dragTo('a', 5, 5),
        open('B', 640, 480),
        end,
        cancel,
        undo,
      ],
      {
        annotations: [],
        crop: null,
        past: 0,
        future: 0,
        selected: null,
        document: 'B 640x480',
        gesture: false,
      },
    ],
    [
      'opening the same capture during a drag keeps the drag',
      [open('A'), draw('a', 10, 10), begin, dragTo('a', 5, 5), open('A'), end],
      { annotations: ['a@15,15'], crop: null, past: 2, future: 0, selected: null, gesture: false },
    ],
  ]

  it.each(rows)('%s', (_name, steps, expected) => {
    const store = useAnnotationStore()
    for (const step of steps) step(store)
    const actual = summary(store)
    expect(
      Object.fromEntries(Object.keys(expected).map((key) => [key, actual[key as keyof Summary]])),
    ).toEqual(expected)
  })
})

describe('editor store details', () => {
  it('starts empty with the select tool and red at width 4', () => {
    expect(summary(useAnnotationStore())).toEqual({
      annotations: [],
      crop: null,
      past: 0,
      future: 0,
      selected: null,
      document: 'none',
      gesture: false,
      tool: 'select',
      style: '#FF3B30/4',
    })
  })

  it('writes the document and commit console lines', () => {
    const store = useAnnotationStore()
    store.open('cap-7', 200, 100)
    store.open('cap-7', 200, 100)
    store.commit((document) => {
      addAnnotation(document, {
        type: 'step',
        x: 0,
        y: 0,
        width: 34,
        height: 34,
        color: '#FF3B30',
        stroke: 4,
      })
    })
    store.commit(() => {})
    expect(vi.mocked(console.info).mock.calls).toEqual([
      ['[editor] document initialized captureId=cap-7'],
      ['[editor] annotations count BEFORE=0 AFTER=1'],
      ['[editor] annotations count BEFORE=1 AFTER=1'],
    ])
  })

  it('gives new annotations random version-4 ids and the count at creation as zIndex', () => {
    const store = useAnnotationStore()
    store.open('A', 200, 100)
    const add = (type: AnnotationType) =>
      store.commit((document) => {
        addAnnotation(document, {
          type,
          x: 1,
          y: 2,
          width: 3,
          height: 4,
          color: '#0A84FF',
          stroke: 2,
        })
      })
    add('rectangle')
    add('ellipse')
    add('blur')
    store.selectedId = store.document!.annotations[0].id
    store.removeSelected()
    add('line')
    const annotations = store.document!.annotations
    for (const { id } of annotations)
      expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(new Set(annotations.map(({ id }) => id)).size).toBe(3)
    expect(annotations.map(({ type, zIndex }) => [type, zIndex])).toEqual([
      ['ellipse', 1],
      ['blur', 2],
      ['line', 2],
    ])
    expect(Object.keys(annotations[2])).toEqual([
      'id',
      'type',
      'x',
      'y',
      'width',
      'height',
      'color',
      'stroke',
      'zIndex',
    ])
  })

  it('keeps every snapshot as it was when the live pen points and crop change', () => {
    const store = useAnnotationStore()
    store.open('A', 200, 100)
    store.commit((document) => {
      addAnnotation(document, {
        type: 'pen',
        x: 1,
        y: 2,
        width: 3,
        height: 4,
        points: [1, 2, 4, 6],
        color: '#FF3B30',
        stroke: 4,
      })
    })
    store.applyCrop(box)
    store.commit((document) => {
      addAnnotation(document, {
        type: 'rectangle',
        x: 5,
        y: 5,
        width: 9,
        height: 9,
        color: '#FF3B30',
        stroke: 4,
      })
    })
    store.undo() // the redo stack holds one snapshot now
    store.beginGesture()
    const snapshots = () => JSON.stringify([store.past, store.future, store.gestureStart])
    const before = snapshots()

    const live = store.document!
    live.annotations[0].points![0] = 999
    live.annotations[0].points!.push(7, 7)
    live.cropRect!.x = 999
    live.annotations[0].color = '#111111'

    expect(snapshots()).toBe(before)
  })

  it('keeps its own copy of the point lists it is handed', () => {
    const store = useAnnotationStore()
    store.open('A', 200, 100)
    const drawn = [1, 2, 4, 6]
    store.commit((document) => {
      addAnnotation(document, {
        type: 'pen',
        x: 1,
        y: 2,
        width: 3,
        height: 4,
        points: drawn,
        color: '#FF3B30',
        stroke: 4,
      })
    })
    drawn.length = 0 // the drawing surface clears its list once the stroke is committed
    const pen = store.document!.annotations[0]
    const moved = [11, 12, 14, 16]
    store.beginGesture()
    store.updateAnnotation(pen.id, { points: moved })
    store.endGesture()
    moved[0] = 999
    expect(store.document!.annotations[0].points).toEqual([11, 12, 14, 16])
    store.undo()
    expect(store.document!.annotations[0].points).toEqual([1, 2, 4, 6])
  })

  it('takes a copy of the applied crop', () => {
    const store = useAnnotationStore()
    store.open('A', 200, 100)
    const rect = { ...box }
    store.applyCrop(rect)
    rect.x = 99
    expect(store.document!.cropRect).toEqual(box)
  })

  it('leaves a field patched as undefined absent, and compares gestures by their JSON form', () => {
    const store = useAnnotationStore()
    store.open('A', 200, 100)
    draw('a', 10, 10)(store)
    store.beginGesture()
    store.updateAnnotation('a', { x2: undefined, x: 11 })
    store.updateAnnotation('a', { x: 10 })
    store.updateAnnotation('ghost', { x: 50 })
    store.endGesture()
    const annotation: Annotation = store.document!.annotations[0]
    expect('x2' in annotation).toBe(false)
    expect(store.past).toHaveLength(1)

    store.beginGesture()
    store.updateAnnotation('a', { strength: 14 })
    store.endGesture()
    expect(store.past).toHaveLength(2)
  })

  it('starts a second gesture only after the first has ended', () => {
    const store = useAnnotationStore()
    store.open('A', 200, 100)
    draw('a', 10, 10)(store)
    store.beginGesture()
    store.updateAnnotation('a', { x: 20 })
    store.beginGesture() // must not move the starting point to the dragged state
    store.cancelGesture()
    expect(store.document!.annotations[0].x).toBe(10)
  })
})
