// The wrapped lines of a text annotation, computed once per change of its text, width or
// size: the surface asks for them on every frame of a drag, and wrapping measures each word.
import { toRaw } from 'vue'
import { kindOf } from './kinds'
import { defaultFontSize, textLineHeight, wrapTextLines, type Annotation } from './model'

interface Layout {
  text: string
  width: number
  fontSize: number
  lines: string[]
}

const layouts = new WeakMap<Annotation, Layout>()

export function textLines(annotation: Annotation): string[] {
  const text = annotation.text ?? ''
  const width = annotation.width
  const fontSize = annotation.fontSize ?? defaultFontSize
  const key = toRaw(annotation)
  const known = layouts.get(key)
  if (known && known.text === text && known.width === width && known.fontSize === fontSize)
    return known.lines
  const lines = wrapTextLines(text, width, fontSize)
  layouts.set(key, { text, width, fontSize, lines })
  return lines
}

/** The drawn height of a text annotation, from its cached lines; 0 for other types. */
export function cachedTextHeight(annotation: Annotation): number {
  if (!kindOf(annotation).holdsText) return 0
  return textLines(annotation).length * textLineHeight(annotation.fontSize ?? defaultFontSize)
}
