// Selection geometry of the area-selection page, in page (logical) pixels.
export interface Point {
  x: number
  y: number
}

export interface LogicalRect {
  origin: Point
  size: { width: number; height: number }
}

export interface Bounds {
  width: number
  height: number
}

export type Handle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w'

export const handles: readonly Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w']
export const minimumSelectionSize = 2
const roundingGuard = 1e-9

const clamp = (value: number, lo: number, hi: number) => Math.min(Math.max(value, lo), hi)

function rectFromEdges(left: number, top: number, right: number, bottom: number): LogicalRect {
  return { origin: { x: left, y: top }, size: { width: right - left, height: bottom - top } }
}

export function selectionFromPoints(a: Point, b: Point, bounds: Bounds): LogicalRect {
  return rectFromEdges(
    clamp(Math.min(a.x, b.x), 0, bounds.width),
    clamp(Math.min(a.y, b.y), 0, bounds.height),
    clamp(Math.max(a.x, b.x), 0, bounds.width),
    clamp(Math.max(a.y, b.y), 0, bounds.height),
  )
}

export function moveSelection(rect: LogicalRect, delta: Point, bounds: Bounds): LogicalRect {
  return {
    origin: {
      x: clamp(rect.origin.x + delta.x, 0, bounds.width - rect.size.width),
      y: clamp(rect.origin.y + delta.y, 0, bounds.height - rect.size.height),
    },
    size: { ...rect.size },
  }
}

/** Moves the edges the handle names; the box never turns inside out. */
export function resizeSelection(
  rect: LogicalRect,
  handle: Handle,
  point: Point,
  bounds: Bounds,
): LogicalRect {
  let left = rect.origin.x
  let top = rect.origin.y
  let right = left + rect.size.width
  let bottom = top + rect.size.height
  if (handle.includes('w')) left = clamp(point.x, 0, right - minimumSelectionSize)
  if (handle.includes('e')) right = clamp(point.x, left + minimumSelectionSize, bounds.width)
  if (handle.includes('n')) top = clamp(point.y, 0, bottom - minimumSelectionSize)
  if (handle.includes('s')) bottom = clamp(point.y, top + minimumSelectionSize, bounds.height)
  return rectFromEdges(left, top, right, bottom)
}

/** The size of the picture the back end will cut, with the same rounding it uses. */
export function physicalSelectionSize(
  rect: LogicalRect,
  scaleFactor: number,
): { width: number; height: number } {
  const left = Math.floor(rect.origin.x * scaleFactor + roundingGuard)
  const top = Math.floor(rect.origin.y * scaleFactor + roundingGuard)
  const right = Math.ceil((rect.origin.x + rect.size.width) * scaleFactor - roundingGuard)
  const bottom = Math.ceil((rect.origin.y + rect.size.height) * scaleFactor - roundingGuard)
  return { width: Math.max(0, right - left), height: Math.max(0, bottom - top) }
}

export function isUsableSelection(rect: LogicalRect | null): rect is LogicalRect {
  return (
    rect !== null &&
    rect.size.width >= minimumSelectionSize &&
    rect.size.height >= minimumSelectionSize
  )
}

/** The badge sits above the box when there is room for it, else inside its top-left corner. */
export function badgeSitsAbove(rect: LogicalRect): boolean {
  return rect.origin.y >= 34
}

export function toolbarPosition(rect: LogicalRect, bounds: Bounds): { left: number; top: number } {
  const left = Math.max(8, Math.min(rect.origin.x, Math.max(8, bounds.width - 150)))
  const below = rect.origin.y + rect.size.height + 12
  const top = below <= bounds.height - 42 ? below : Math.max(8, rect.origin.y - 44)
  return { left, top }
}
