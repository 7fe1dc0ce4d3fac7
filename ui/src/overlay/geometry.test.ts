import { describe, expect, it } from 'vitest'
import {
  badgeSitsAbove,
  isUsableSelection,
  moveSelection,
  physicalSelectionSize,
  resizeSelection,
  selectionFromPoints,
  toolbarPosition,
  type LogicalRect,
} from './geometry'

const bounds = { width: 1000, height: 600 }
const rect = (x: number, y: number, width: number, height: number): LogicalRect => ({
  origin: { x, y },
  size: { width, height },
})

describe('selectionFromPoints', () => {
  it.each([
    [{ x: 10, y: 20 }, { x: 110, y: 70 }, rect(10, 20, 100, 50)],
    [{ x: 110, y: 70 }, { x: 10, y: 20 }, rect(10, 20, 100, 50)],
    [{ x: -50, y: -5 }, { x: 1200, y: 900 }, rect(0, 0, 1000, 600)],
    [{ x: 10.5, y: 3.25 }, { x: 10.5, y: 3.25 }, rect(10.5, 3.25, 0, 0)],
  ])('%o to %o', (a, b, expected) => {
    expect(selectionFromPoints(a, b, bounds)).toEqual(expected)
  })
})

describe('moveSelection', () => {
  it.each([
    [{ x: 5, y: -3 }, rect(105, 97, 200, 100)],
    [{ x: -500, y: 0 }, rect(0, 100, 200, 100)],
    [{ x: 5000, y: 5000 }, rect(800, 500, 200, 100)],
  ])('by %o', (delta, expected) => {
    expect(moveSelection(rect(100, 100, 200, 100), delta, bounds)).toEqual(expected)
  })
})

describe('resizeSelection', () => {
  const start = rect(100, 100, 200, 100)
  it.each([
    ['e', { x: 400, y: 0 }, rect(100, 100, 300, 100)],
    ['w', { x: 50, y: 999 }, rect(50, 100, 250, 100)],
    ['w', { x: 900, y: 0 }, rect(298, 100, 2, 100)],
    ['se', { x: -10, y: -10 }, rect(100, 100, 2, 2)],
    ['nw', { x: -10, y: -10 }, rect(0, 0, 300, 200)],
    ['n', { x: 0, y: 150 }, rect(100, 150, 200, 50)],
    ['s', { x: 0, y: 9999 }, rect(100, 100, 200, 500)],
    ['ne', { x: 2000, y: 198.5 }, rect(100, 198, 900, 2)],
  ] as const)('%s to %o', (handle, point, expected) => {
    expect(resizeSelection(start, handle, point, bounds)).toEqual(expected)
  })
})

describe('physicalSelectionSize', () => {
  it.each([
    [rect(10.4, 0, 10.2, 5), 1, { width: 11, height: 5 }],
    [rect(61 / 1.75, 0, 10, 1), 1.75, { width: 18, height: 2 }],
    [rect(0, 0, 29 / 1.75, 1), 1.75, { width: 29, height: 2 }],
    [rect(0, 0, 0, 0), 2, { width: 0, height: 0 }],
    [rect(1, 1, 100, 50), 2, { width: 200, height: 100 }],
  ])('%o at %d', (selection, scale, expected) => {
    expect(physicalSelectionSize(selection, scale)).toEqual(expected)
  })

  it('keeps a product just below an integer from losing a column', () => {
    // 34.857142857142854 × 1.75 is 60.99999999999999 in floating point: column 61.
    expect(Math.floor((61 / 1.75) * 1.75)).toBe(60)
    const size = physicalSelectionSize(rect(61 / 1.75, 0, 100 / 1.75 - 61 / 1.75, 1), 1.75)
    expect(size.width).toBe(39)
  })
})

describe('placement', () => {
  it.each([
    [33.9, false],
    [34, true],
    [0, false],
  ])('the badge of a selection at top %d sits above: %s', (top, above) => {
    expect(badgeSitsAbove(rect(10, top, 50, 50))).toBe(above)
  })

  it.each([
    [rect(100, 100, 200, 100), { left: 100, top: 212 }],
    [rect(100, 400, 200, 146), { left: 100, top: 558 }],
    [rect(100, 400, 200, 147), { left: 100, top: 356 }],
    [rect(100, 20, 200, 580), { left: 100, top: 8 }],
    [rect(950, 100, 50, 50), { left: 850, top: 162 }],
    [rect(2, 100, 50, 50), { left: 8, top: 162 }],
  ])('the toolbar of %o sits at %o', (selection, position) => {
    expect(toolbarPosition(selection, bounds)).toEqual(position)
  })

  it('never puts the toolbar left of 8 px on a narrow page', () => {
    expect(toolbarPosition(rect(50, 10, 20, 20), { width: 100, height: 600 }).left).toBe(8)
  })

  it.each([
    [null, false],
    [rect(0, 0, 2, 2), true],
    [rect(0, 0, 1.99, 50), false],
    [rect(0, 0, 50, 1), false],
  ])('usable %o: %s', (selection, usable) => {
    expect(isUsableSelection(selection)).toBe(usable)
  })
})
