// Where the text box opens and what it hands back: the rules of the editor's text box that
// need no screen. Screen pixels are relative to the text layer; image pixels of the capture.
import { clamp, textLineHeight } from './model'
import type { TextCommit, TextToEdit } from './session'

/** The open box: its place on screen, the same corner in the picture, and the text so far. */
export interface TextBox {
  left: number
  top: number
  width: number
  maxHeight: number
  x: number
  y: number
  /** The box width in image pixels: the wrap width the text gets. */
  sourceWidth: number
  text: string
  /** The text annotation being edited; absent for a new text. */
  id?: string
}

export interface TextBoxLayout {
  layer: { width: number; height: number }
  image: { width: number; height: number }
  fontSize: number
}

/** Room kept between the box and the layer's right and bottom edges. */
const edgeMargin = 12
/** A new box is never wider than this on screen. */
const newBoxWidth = 200

/**
 * A box for a new text at a point on screen, or over an existing text. A new box is moved up
 * when needed so one line and the margin fit, and is at least 1 pixel wide at the right edge.
 */
export function openTextBox(
  layout: TextBoxLayout,
  at: { left: number; top: number } | TextToEdit,
): TextBox {
  const { layer, image } = layout
  const scale = image.width > 0 ? layer.width / image.width : 1
  const line = textLineHeight(layout.fontSize) * scale
  if ('id' in at) {
    const top = at.y * scale
    return {
      left: at.x * scale,
      top,
      width: at.width * scale,
      maxHeight: Math.max(line, layer.height - top - edgeMargin),
      x: at.x,
      y: at.y,
      sourceWidth: at.width,
      text: at.text,
      id: at.id,
    }
  }
  const top = clamp(at.top, 0, Math.max(0, layer.height - line - edgeMargin))
  const width = Math.min(newBoxWidth, Math.max(1, layer.width - at.left - edgeMargin))
  return {
    left: at.left,
    top,
    width,
    maxHeight: Math.max(line, layer.height - top - edgeMargin),
    x: (at.left * image.width) / layer.width,
    y: (top * image.height) / layer.height,
    sourceWidth: (width * image.width) / layer.width,
    text: '',
  }
}

/**
 * What committing the box hands back, or null when its text is blank (a new text is then
 * dropped; an edited one keeps its old text). The text goes as typed, untrimmed.
 */
export function textBoxCommit(box: TextBox, color: string, fontSize: number): TextCommit | null {
  if (box.text.trim() === '') return null
  const commit: TextCommit = {
    x: box.x,
    y: box.y,
    width: box.sourceWidth,
    text: box.text,
    color,
    fontSize,
  }
  return box.id ? { id: box.id, ...commit } : commit
}
