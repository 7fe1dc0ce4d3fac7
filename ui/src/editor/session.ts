// The editor view's own state, shared with the drawing surface: what the pointer is doing
// right now and the style of the next text, pixelate or blur. It lives as long as the view;
// the document and its history live in the "editor" store.
import { markRaw, reactive } from 'vue'
import type { Annotation, AnnotationHandle, ImageRect, Point } from './model'
import { defaultFontSize, defaultPixelateStrength } from './model'

export interface DrawPreview {
  x1: number
  y1: number
  x2: number
  y2: number
}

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
  drawStart: Point | null
  drawPreview: DrawPreview | null
  penPoints: number[] | null
  cropStart: Point | null
  cropDraft: ImageRect | null
  annotationDrag: AnnotationDrag | null
  editingTextId: string | null
  exporting: boolean
}

export function createEditorSession(): EditorSession {
  return reactive<EditorSession>({
    imageRevision: 0,
    textSize: defaultFontSize,
    currentStrength: defaultPixelateStrength,
    drawStart: null,
    drawPreview: null,
    penPoints: null,
    cropStart: null,
    cropDraft: null,
    annotationDrag: null,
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
  if (session.cropStart) session.cropDraft = null
  session.cropStart = null
  session.drawStart = null
  session.drawPreview = null
  session.penPoints = null
  session.annotationDrag = null
  editor.cancelGesture()
}
