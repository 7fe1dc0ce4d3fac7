// The editor's tools and style presets as the toolbar lists them, and which style controls
// apply to a tool or to a selected annotation.
import {
  annotationKinds,
  kindOf,
  kindOfTool,
  regionPaintingOf,
  type AnnotationKind,
  type StyleGroup,
} from './kinds'
import type { Annotation, EditorTool } from './model'

export interface ToolEntry {
  id: EditorTool
  labelKey: string
  icon: string
}

export const editorTools: readonly ToolEntry[] = [
  { id: 'select', labelKey: 'editor.tools.select', icon: '\u{1F5B1}' },
  { id: 'arrow', labelKey: 'editor.tools.arrow', icon: '↗' },
  { id: 'line', labelKey: 'editor.tools.line', icon: '╱' },
  { id: 'rectangle', labelKey: 'editor.tools.rectangle', icon: '□' },
  { id: 'ellipse', labelKey: 'editor.tools.ellipse', icon: '◯' },
  { id: 'highlighter', labelKey: 'editor.tools.highlighter', icon: '▬' },
  { id: 'pen', labelKey: 'editor.tools.pen', icon: '✎' },
  { id: 'step', labelKey: 'editor.tools.step', icon: '①' },
  { id: 'text', labelKey: 'editor.tools.text', icon: 'T' },
  { id: 'pixelate', labelKey: 'editor.tools.pixelate', icon: '▦' },
  { id: 'blur', labelKey: 'editor.tools.blur', icon: '◌' },
  { id: 'crop', labelKey: 'editor.tools.crop', icon: '⌗' },
]

export interface Preset {
  value: number
  labelKey: string
}

export const colorPresets: ReadonlyArray<{ value: string; labelKey: string }> = [
  { value: '#FF3B30', labelKey: 'editor.colors.red' },
  { value: '#FF9500', labelKey: 'editor.colors.orange' },
  { value: '#FFD60A', labelKey: 'editor.colors.yellow' },
  { value: '#34C759', labelKey: 'editor.colors.green' },
  { value: '#0A84FF', labelKey: 'editor.colors.blue' },
  { value: '#BF5AF2', labelKey: 'editor.colors.violet' },
  { value: '#FFFFFF', labelKey: 'editor.colors.white' },
  { value: '#111111', labelKey: 'editor.colors.black' },
]

export const strokeWidths: readonly Preset[] = [
  { value: 2, labelKey: 'editor.thickness.thin' },
  { value: 4, labelKey: 'editor.thickness.normal' },
  { value: 6, labelKey: 'editor.thickness.bold' },
]

export const fontSizePresets: ReadonlyArray<Preset & { caption: string }> = [
  { value: 18, labelKey: 'editor.fontSizes.small', caption: 'A\u2212' },
  { value: 24, labelKey: 'editor.fontSizes.normal', caption: 'A' },
  { value: 32, labelKey: 'editor.fontSizes.large', caption: 'A+' },
]

const strengthLabelKeys = [
  'editor.strength.low',
  'editor.strength.normal',
  'editor.strength.strong',
]

/** The three strengths offered for a region effect's kind; for any other, pixelate's. */
export function strengthPresets(kind: AnnotationKind | null): Preset[] {
  const region = regionPaintingOf(kind) ?? regionPaintingOf(annotationKinds.pixelate)!
  return region.strengths.map((value, i) => ({ value, labelKey: strengthLabelKeys[i] }))
}

/** The strength a newly chosen pixelate or blur tool starts with; undefined for other tools. */
export function toolStrength(tool: EditorTool): number | undefined {
  return regionPaintingOf(kindOfTool(tool))?.defaultStrength
}

const styleGroupOrder: readonly StyleGroup[] = ['colors', 'widths', 'fontSizes', 'strength']

/**
 * The style groups to show, in their order: by the tool, or by the type of the active
 * selection (a selection is only active under the select tool, so the two never mix).
 */
export function visibleStyleGroups(
  tool: EditorTool,
  selection: Pick<Annotation, 'type'> | null,
): StyleGroup[] {
  const kind = selection ? kindOf(selection) : kindOfTool(tool)
  return kind ? styleGroupOrder.filter((group) => kind.styles.includes(group)) : []
}
