// The drawing surface's rules that need no screen: which hit areas take presses, how wide a
// grab band is, and what a shape drag creates on release.
import type { Annotation, AnnotationType, EditorTool, ImageRect, ImageSize, Point } from './model'
import { clamp, stepDiameter } from './model'

export type NewAnnotation = Omit<Annotation, 'id' | 'zIndex'>

export interface DrawStyle {
  color: string
  stroke: number
}

/** Arrows and rectangles can be grabbed under every tool; everything else under select only. */
export function takesPresses(type: AnnotationType, tool: EditorTool): boolean {
  return type === 'arrow' || type === 'rectangle' || tool === 'select'
}

/** The width of the invisible band along a line or an outline that takes presses. */
export function grabBandWidth(stroke: number): number {
  return Math.max(14, stroke + 10)
}

export function boxBetween(a: Point, b: Point): ImageRect {
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.abs(b.x - a.x),
    height: Math.abs(b.y - a.y),
  }
}

export type ShapeTool =
  'arrow' | 'line' | 'rectangle' | 'ellipse' | 'highlighter' | 'pixelate' | 'blur'

const shapeTools: readonly EditorTool[] = [
  'arrow',
  'line',
  'rectangle',
  'ellipse',
  'highlighter',
  'pixelate',
  'blur',
]

export function isShapeTool(tool: EditorTool): tool is ShapeTool {
  return shapeTools.includes(tool)
}

/** Below these sizes a drag is taken for a slip of the hand and creates nothing. */
function bigEnough(tool: ShapeTool, start: Point, end: Point, box: ImageRect): boolean {
  if (tool === 'arrow' || tool === 'line') return Math.hypot(end.x - start.x, end.y - start.y) >= 5
  const least = tool === 'rectangle' || tool === 'ellipse' ? 2 : 4
  return box.width >= least && box.height >= least
}

/** The annotation a shape drag from `start` to `end` creates, or null when it is too small. */
export function shapeFromDrag(
  tool: ShapeTool,
  start: Point,
  end: Point,
  style: DrawStyle,
  strength: number,
): NewAnnotation | null {
  const box = boxBetween(start, end)
  if (!bigEnough(tool, start, end, box)) return null
  const lineLike = tool === 'arrow' || tool === 'line'
  // Built in the stored key order: type, box, end point, strength, then the style.
  const fields: Partial<NewAnnotation> = {
    type: tool,
    x: lineLike ? start.x : box.x,
    y: lineLike ? start.y : box.y,
    width: box.width,
    height: box.height,
  }
  if (lineLike) {
    fields.x2 = end.x
    fields.y2 = end.y
  }
  if (tool === 'pixelate' || tool === 'blur') fields.strength = strength
  fields.color = style.color
  fields.stroke = style.stroke
  return fields as NewAnnotation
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
