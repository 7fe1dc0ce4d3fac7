// What every kind of annotation provides, so that the surface, the toolbar and the export ask
// the kind instead of testing the type: its geometry, how presses reach it, how it is drawn on
// screen and in the export, and which style controls it has.
import type {
  Annotation,
  AnnotationGeometry,
  AnnotationHandle,
  AnnotationPatch,
  HandlePosition,
  ImageSize,
  Point,
} from '../model'
import type { Pixels } from '../regionEffects'

/** One SVG element as data: the annotation component renders it as it is. */
export interface SvgNode {
  tag: string
  attrs: Record<string, string | number | undefined>
  /** Child elements, or the element's text. */
  children?: SvgNode[] | string
}

/** What the screen's drawing of an annotation needs beyond the annotation itself. */
export interface ShapeContext {
  /** The text's wrapped lines (computed on demand: wrapping measures every word). */
  textLines(): string[]
  stepNumber?: number
  /** The arrow head marker in the annotation's colour. */
  markerId?: string
}

export interface DrawStyle {
  color: string
  stroke: number
}

export type NewAnnotation = Omit<Annotation, 'id' | 'zIndex'>

/** A kind drawn by dragging a box or a segment from the press to the release. */
export interface DraggedShape {
  /** The annotation the drag creates, or null when it is too small to be meant. */
  create(start: Point, end: Point, style: DrawStyle, strength: number): NewAnnotation | null
  /** What the screen shows while the drag goes on (inside a group that sets the stroke). */
  preview(start: Point, end: Point, style: DrawStyle, markerId: string): SvgNode
}

export type StyleGroup = 'colors' | 'widths' | 'fontSizes' | 'strength'

/** How the export puts a kind on the picture. */
export type Painting =
  | {
      kind: 'shape'
      /** Draws onto a context whose colours and line width are already the annotation's. */
      draw(
        context: CanvasRenderingContext2D,
        annotation: Annotation,
        stepNumber: number | undefined,
      ): void
    }
  | {
      kind: 'region'
      /** The box's pixels computed from the unedited picture. */
      effect(source: Pixels, annotation: Annotation, strength: number | undefined): Pixels
      /** Region effects lie below every shape, lower layers first. */
      layer: number
      defaultStrength: number
      /** The strengths the toolbar offers, weakest first. */
      strengths: readonly number[]
    }

export type RegionPainting = Extract<Painting, { kind: 'region' }>

export interface AnnotationKind {
  handles(annotation: Annotation, textHeight: number): HandlePosition[]
  move(
    annotation: Annotation,
    dx: number,
    dy: number,
    image: ImageSize,
    textHeight: number,
  ): AnnotationGeometry
  /** Drags a handle to the pointer, which is already inside the image. */
  resize(annotation: Annotation, handle: AnnotationHandle, pointer: Point): AnnotationGeometry

  /** Grabbed under every tool rather than under the select tool only. */
  grabbedUnderEveryTool: boolean
  /** The invisible area that takes presses; `band` is the grab band's width. */
  hitArea(annotation: Annotation, band: number, textHeight: number): SvgNode
  /** The part of the hit area that takes presses. */
  pressedOn: 'stroke' | 'fill'

  /** The visible element, or null where the hit area or a layer of its own shows it. */
  shape(annotation: Annotation, context: ShapeContext): SvgNode | null
  /** The mark around the selected annotation, or null for none. */
  selectionMark(annotation: Annotation, textHeight: number): SvgNode | null
  /** Its shape ends in the arrow head marker of its colour, which the surface defines. */
  headMarker: boolean
  /** Present for kinds drawn by a drag. */
  dragged?: DraggedShape
  /** The text box edits it on a double-click, and its drawn height follows its wrapped lines. */
  holdsText: boolean

  painting: Painting
  /** The toolbar's style groups for it, in the toolbar's order. */
  styles: readonly StyleGroup[]
  /** The change a new line width makes. */
  strokePatch(annotation: Annotation, stroke: number): AnnotationPatch
}

export const plainStrokePatch = (_annotation: Annotation, stroke: number): AnnotationPatch => ({
  stroke,
})

/** The invisible band of a hit area's stroke, `band` wide. */
export function hitStroke(band: number): SvgNode['attrs'] {
  return { stroke: '#000', 'stroke-opacity': 0.001, 'stroke-width': band }
}

/** An outline in the annotation's colour and width. */
export function outline(annotation: Annotation): SvgNode['attrs'] {
  return { fill: 'none', stroke: annotation.color, 'stroke-width': annotation.stroke }
}

/** The selection mark over a box: dashed, in the editor's selection colour. */
export function boxMark(x: number, y: number, width: number, height: number): SvgNode {
  return { tag: 'rect', attrs: { class: 'editor-annotation__mark', x, y, width, height } }
}
