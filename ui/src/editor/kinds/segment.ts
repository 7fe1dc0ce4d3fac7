// What arrows and lines share beyond their geometry: the hit band along the segment, the
// segment's element on screen and its stroke in the export.
import type { Annotation } from '../model'
import { hitStroke, type SvgNode } from './kind'
import { endPoint } from './geometry'

export function segmentAttrs(annotation: Annotation): Record<string, number> {
  const end = endPoint(annotation)
  return { x1: annotation.x, y1: annotation.y, x2: end.x, y2: end.y }
}

export function segmentHitArea(annotation: Annotation, band: number): SvgNode {
  return {
    tag: 'line',
    attrs: { ...segmentAttrs(annotation), ...hitStroke(band) },
  }
}

export function strokeSegment(context: CanvasRenderingContext2D, a: Annotation): void {
  context.beginPath()
  context.moveTo(a.x, a.y)
  context.lineTo(a.x2!, a.y2!)
  context.stroke()
}
