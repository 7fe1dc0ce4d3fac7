// The drawing surface's rules that need no screen and belong to no one kind: how wide a grab
// band is, and where a step lands when placed.
import type { DrawStyle, NewAnnotation } from './kinds'
import { clamp, stepDiameter, type ImageSize, type Point } from './model'

/** The width of the invisible band along a line or an outline that takes presses. */
export function grabBandWidth(stroke: number): number {
  return Math.max(14, stroke + 10)
}

/** A step placed at once, centred on the press and kept inside the image. */
export function stepAt(point: Point, image: ImageSize, style: DrawStyle): NewAnnotation {
  const d = stepDiameter(style.stroke)
  return {
    type: 'step',
    x: clamp(point.x - d / 2, 0, Math.max(0, image.width - d)),
    y: clamp(point.y - d / 2, 0, Math.max(0, image.height - d)),
    width: d,
    height: d,
    color: style.color,
    stroke: style.stroke,
  }
}
