import { describe, expect, it, vi } from 'vitest'
import { drawAtCardSize, drawCovering, forgetCardDrawing } from './thumbnailDecoding'

// The one observer the module makes, reporting size changes when the test says so.
const resizes = vi.hoisted(() => {
  const state = {
    observed: new Set<unknown>(),
    report: (_: unknown[]) => {},
  }
  class FakeResizeObserver {
    constructor(callback: (entries: Array<{ target: unknown }>) => void) {
      state.report = (targets) => callback(targets.map((target) => ({ target })))
    }
    observe(target: unknown) {
      state.observed.add(target)
    }
    unobserve(target: unknown) {
      state.observed.delete(target)
    }
  }
  ;(globalThis as Record<string, unknown>).ResizeObserver = FakeResizeObserver
  return state
})

// A loaded picture whose decode the test finishes by hand.
function picture(connected = true) {
  const finish: Array<(ok: boolean) => void> = []
  const element = {
    isConnected: connected,
    naturalWidth: 640,
    naturalHeight: 360,
    decodes: 0,
    decode: () => {
      element.decodes++
      return new Promise<void>((resolve, reject) =>
        finish.push((ok) => (ok ? resolve() : reject(new Error('bad')))),
      )
    },
  }
  return { element, finish: (ok = true) => finish.shift()?.(ok) }
}

// A canvas of a card's size that records what is drawn on it.
// Its box, when given, is a real element with that border radius.
function canvas(clientWidth = 300, clientHeight = 200, boxRadius?: string) {
  const draws: number[][] = []
  const clips: unknown[][] = []
  let path: unknown[] = []
  const context = {
    imageSmoothingQuality: 'low',
    drawImage: (_: unknown, ...box: number[]) => draws.push(box),
    beginPath: () => (path = []),
    roundRect: (...shape: unknown[]) => path.push(shape),
    clip: () => clips.push(path),
  }
  let parentElement: HTMLElement | null = null
  if (boxRadius !== undefined) {
    parentElement = document.createElement('button')
    parentElement.style.borderRadius = boxRadius
    document.body.append(parentElement)
  }
  const element = {
    clientWidth,
    clientHeight,
    width: 0,
    height: 0,
    dataset: {} as Record<string, string>,
    parentElement,
    getContext: () => context,
  }
  return { element, draws, context, clips }
}

const asPicture = (element: unknown) => element as HTMLImageElement
const asCanvas = (element: unknown) => element as HTMLCanvasElement

describe('drawAtCardSize', () => {
  it('draws three at a time, goes on after a failure and passes over pictures no longer shown', async () => {
    const pictures = [picture(), picture(), picture(), picture(false), picture(), picture()]
    const canvases = pictures.map(() => canvas())
    pictures.forEach(({ element }, i) =>
      drawAtCardSize(asPicture(element), asCanvas(canvases[i].element)),
    )
    const decodes = () => pictures.map(({ element }) => element.decodes)
    const drawn = () => canvases.map(({ element }) => 'drawn' in element.dataset)
    expect(decodes()).toEqual([1, 1, 1, 0, 0, 0])
    pictures[0].finish(false)
    await vi.waitFor(() => expect(decodes()).toEqual([1, 1, 1, 0, 1, 0]))
    pictures[1].finish()
    pictures[2].finish()
    await vi.waitFor(() => expect(decodes()).toEqual([1, 1, 1, 0, 1, 1]))
    pictures[4].finish()
    pictures[5].finish()
    await vi.waitFor(() => expect(drawn()).toEqual([false, true, true, false, true, true]))
    const late = picture()
    drawAtCardSize(asPicture(late.element), asCanvas(canvas().element))
    await vi.waitFor(() => expect(late.element.decodes).toBe(1))
    late.finish()
  })
})

describe('drawings at a new card size', () => {
  it('draws a card again when its size changes, not when it stays, and forgets a card that goes', async () => {
    const shown = picture()
    const card = canvas(300, 200)
    drawAtCardSize(asPicture(shown.element), asCanvas(card.element))
    shown.finish()
    await vi.waitFor(() => expect(card.draws).toHaveLength(1))
    expect(resizes.observed.has(card.element)).toBe(true)

    resizes.report([card.element]) // the same size: the drawing is still sharp
    await new Promise((r) => setTimeout(r, 5))
    expect(shown.element.decodes).toBe(1)

    card.element.clientWidth = 420 // the grid went from three columns to two
    card.element.clientHeight = 280
    resizes.report([card.element, card.element])
    await vi.waitFor(() => expect(shown.element.decodes).toBe(2))
    shown.finish()
    await vi.waitFor(() => expect(card.draws).toHaveLength(2))
    expect([card.element.width, card.element.height]).toEqual([420, 280])

    forgetCardDrawing(asCanvas(card.element))
    expect(resizes.observed.has(card.element)).toBe(false)
    card.element.clientWidth = 300
    resizes.report([card.element])
    await new Promise((r) => setTimeout(r, 5))
    expect(shown.element.decodes).toBe(2)
  })
})

describe('drawCovering', () => {
  it('covers the canvas as object-fit: cover does, in device pixels', () => {
    vi.stubGlobal('devicePixelRatio', 2)
    const target = canvas(300, 200)
    drawCovering(asPicture(picture().element), asCanvas(target.element))
    expect([target.element.width, target.element.height]).toEqual([600, 400])
    // 640 × 360 scaled by 400 / 360 is 711.1 wide: centred, 55.6 cut off either side.
    const [x, y, width, height] = target.draws[0]
    expect(x).toBeCloseTo(-55.56, 1)
    expect(y).toBe(0)
    expect(width).toBeCloseTo(711.11, 1)
    expect(height).toBeCloseTo(400, 5)
    expect(target.context.imageSmoothingQuality).toBe('high')
    expect('drawn' in target.element.dataset).toBe(true)
    vi.unstubAllGlobals()
  })

  it.each<[string, string | undefined, unknown[][]]>([
    ['rounded top corners, in device pixels', '9px 9px 0 0', [[[0, 0, 600, 400, [18, 18, 0, 0]]]]],
    ['square corners', '0', []],
    ['no box', undefined, []],
  ])('draws within its box: %s', (_, radius, clips) => {
    vi.stubGlobal('devicePixelRatio', 2)
    const target = canvas(300, 200, radius)
    drawCovering(asPicture(picture().element), asCanvas(target.element))
    expect(target.clips).toEqual(clips)
    expect(target.draws).toHaveLength(1)
    target.element.parentElement?.remove()
    vi.unstubAllGlobals()
  })

  it('leaves a canvas that is not laid out undrawn', () => {
    const target = canvas(0, 0)
    drawCovering(asPicture(picture().element), asCanvas(target.element))
    expect(target.draws).toEqual([])
    expect('drawn' in target.element.dataset).toBe(false)
  })
})
