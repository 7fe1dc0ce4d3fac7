// The editor view's own state, shared with the drawing surface: what the pointer is doing
// right now and the style of the next text, pixelate or blur. It lives as long as the view;
// the document and its history live in the "editor" store.
import { markRaw, reactive } from 'vue'
import type { Annotation, AnnotationHandle, ImageRect, Point } from './model'
import { defaultFontSize, defaultPixelateStrength } from './model'

/** A move or resize of one annotation with the pointer. */
export interface AnnotationDrag {
  id: string
  mode: 'move' | AnnotationHandle
  /** Image point where the drag began. */
  start: Point
  /** The annotation as it was when the drag began; every update starts from it. */
  original: Annotation
  textHeight: number
}

/** What the pointer is doing on the surface: one gesture at a time, from press to release. */
export type PointerGesture =
  | { kind: 'idle' }
  /** A shape drawn by a drag, from where it began to where the pointer is. */
  | { kind: 'drawing'; start: Point; end: Point }
  /** A pen stroke: its points so far, flattened as x0, y0, x1, y1, ... */
  | { kind: 'stroking'; points: number[] }
  /** A crop drawn from where it began; the draft itself outlives the gesture. */
  | { kind: 'cropping'; start: Point }
  | { kind: 'dragging'; drag: AnnotationDrag }

/** A text the text box hands back: an existing one when it has an id, else a new one. */
export interface TextCommit {
  id?: string
  x: number
  y: number
  width: number
  text: string
  color: string
  fontSize: number
}

/** An existing text opened in the text box. */
export interface TextToEdit {
  id: string
  x: number
  y: number
  width: number
  text: string
}

export interface EditorSession {
  /** Raised each time the image finishes loading. */
  imageRevision: number
  textSize: number
  currentStrength: number
  pointer: PointerGesture
  /** The crop shown under the crop tool until it is applied or left. */
  cropDraft: ImageRect | null
  /** The text open in the text box. */
  editingTextId: string | null
  exporting: boolean
}

export function createEditorSession(): EditorSession {
  return reactive<EditorSession>({
    imageRevision: 0,
    textSize: defaultFontSize,
    currentStrength: defaultPixelateStrength,
    pointer: { kind: 'idle' },
    cropDraft: null,
    editingTextId: null,
    exporting: false,
  })
}

/** A drag record kept out of the reactivity system: it is read on every pointer move. */
export function untrackedDrag(drag: AnnotationDrag): AnnotationDrag {
  return markRaw({ ...drag, original: markRaw(drag.original) })
}

/**
 * Ends whatever the pointer is doing without its result: a shape, stroke or crop being drawn
 * is dropped and a moved or resized annotation goes back to where the gesture found it.
 */
export function cancelPointerGesture(
  session: EditorSession,
  editor: { cancelGesture(): void },
): void {
  if (session.pointer.kind === 'cropping') session.cropDraft = null
  session.pointer = { kind: 'idle' }
  editor.cancelGesture()
}
