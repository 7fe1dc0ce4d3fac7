// The table of annotation kinds and the operations the rest of the editor reaches them by.
import {
  clamp,
  type Annotation,
  type AnnotationGeometry,
  type AnnotationHandle,
  type AnnotationType,
  type EditorTool,
  type HandlePosition,
  type ImageSize,
  type Point,
} from '../model'
import { arrow } from './arrow'
import { blur } from './blur'
import { ellipse } from './ellipse'
import { highlighter } from './highlighter'
import type { AnnotationKind, DraggedShape, RegionPainting } from './kind'
import { line } from './line'
import { pen } from './pen'
import { pixelate } from './pixelate'
import { rectangle } from './rectangle'
import { step } from './step'
import { text } from './text'

export type {
  AnnotationKind,
  DraggedShape,
  DrawStyle,
  NewAnnotation,
  RegionPainting,
  ShapeContext,
  StyleGroup,
  SvgNode,
} from './kind'

export const annotationKinds: Readonly<Record<AnnotationType, AnnotationKind>> = {
  arrow,
  line,
  rectangle,
  ellipse,
  highlighter,
  pen,
  step,
  text,
  pixelate,
  blur,
}

export function kindOf(annotation: Pick<Annotation, 'type'>): AnnotationKind {
  return annotationKinds[annotation.type]
}

/** The kind a tool draws, or null for the select and crop tools. */
export function kindOfTool(tool: EditorTool): AnnotationKind | null {
  return tool === 'select' || tool === 'crop' ? null : annotationKinds[tool]
}

/** How a region effect's kind is computed and offered; null for every other kind. */
export function regionPaintingOf(kind: AnnotationKind | null): RegionPainting | null {
  return kind?.painting.kind === 'region' ? kind.painting : null
}

/** How a tool's drag draws, or null where the tool does not draw by dragging. */
export function draggedShapeOf(tool: EditorTool): DraggedShape | null {
  return kindOfTool(tool)?.dragged ?? null
}

export function annotationHandles(annotation: Annotation, textHeight: number): HandlePosition[] {
  return kindOf(annotation).handles(annotation, textHeight)
}

/**
 * Moves by (dx, dy), limited so the annotation stays inside the image: an arrow or line stops
 * when either end meets an edge; a box stops at the edges (text by its computed height).
 */
export function moveAnnotation(
  annotation: Annotation,
  dx: number,
  dy: number,
  image: ImageSize,
  textHeight: number,
): AnnotationGeometry {
  return kindOf(annotation).move(annotation, dx, dy, image, textHeight)
}

/** Drags a handle to the image point (first clamped into the image). */
export function resizeAnnotation(
  annotation: Annotation,
  handle: AnnotationHandle,
  point: Point,
  image: ImageSize,
): AnnotationGeometry {
  const pointer = { x: clamp(point.x, 0, image.width), y: clamp(point.y, 0, image.height) }
  return kindOf(annotation).resize(annotation, handle, pointer)
}

/** Arrows and rectangles can be grabbed under every tool; everything else under select only. */
export function takesPresses(annotation: Pick<Annotation, 'type'>, tool: EditorTool): boolean {
  return kindOf(annotation).grabbedUnderEveryTool || tool === 'select'
}
