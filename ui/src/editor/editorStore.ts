import { defineStore } from 'pinia'
import { ref, type Ref } from 'vue'
import {
  applyPatch,
  snapshotDocument,
  type Annotation,
  type AnnotationPatch,
  type EditorDocument,
  type EditorTool,
  type ImageRect,
} from './model'

export interface EditorStyle {
  color: string
  stroke: number
}

// The document being edited with its undo history. The view writes `tool`, `selectedId` and
// `currentStyle` directly; every change of the document goes through the actions here, and
// every lasting change is exactly one undo step.
export const useAnnotationStore = defineStore('editor', () => {
  const document = ref<EditorDocument | null>(null)
  const tool = ref<EditorTool>('select')
  const selectedId = ref<string | null>(null)
  const currentStyle = ref<EditorStyle>({ color: '#FF3B30', stroke: 4 })
  /** Undo stack of whole-document snapshots, newest last. */
  const past = ref<EditorDocument[]>([])
  /** Redo stack, newest last. */
  const future = ref<EditorDocument[]>([])
  /** The document as it was when the open drag or nudge began. */
  const gestureStart = ref<EditorDocument | null>(null)

  function findAnnotation(id: string): Annotation | undefined {
    return document.value?.annotations.find((annotation) => annotation.id === id)
  }

  /** Keeps everything for the same capture; another capture starts afresh (tool and style stay). */
  function open(captureId: string, width: number, height: number): void {
    if (document.value?.captureId === captureId) return
    document.value = {
      captureId,
      imageWidth: width,
      imageHeight: height,
      annotations: [],
      cropRect: null,
    }
    past.value = []
    future.value = []
    selectedId.value = null
    // A drag still open belongs to the old picture: releasing it must not put that
    // document into the new one's history.
    gestureStart.value = null
    console.info(`[editor] document initialized captureId=${captureId}`)
  }

  /** Applies a change to the document as one undo step, even when it changes nothing. */
  function commit(change: (document: EditorDocument) => void): void {
    const current = document.value
    if (!current) return
    const before = current.annotations.length
    past.value.push(snapshotDocument(current))
    future.value = []
    change(current)
    console.info(`[editor] annotations count BEFORE=${before} AFTER=${current.annotations.length}`)
  }

  // Undo, redo and deletion do nothing while a gesture is open: its release compares against
  // the document as the gesture began and would otherwise bring back or overwrite their effect.

  /** Swaps the document for the newest snapshot of one stack, keeping the current one on the other. */
  function restoreFrom(source: Ref<EditorDocument[]>, keeper: Ref<EditorDocument[]>): void {
    if (gestureStart.value || !document.value) return
    const entry = source.value.pop()
    if (!entry) return
    keeper.value.push(snapshotDocument(document.value))
    document.value = entry
    selectedId.value = null
  }

  function undo(): void {
    restoreFrom(past, future)
  }

  function redo(): void {
    restoreFrom(future, past)
  }

  function removeSelected(): void {
    const id = selectedId.value
    if (gestureStart.value || !document.value || id === null) return
    commit((current) => {
      const index = current.annotations.findIndex((annotation) => annotation.id === id)
      if (index >= 0) current.annotations.splice(index, 1)
    })
    selectedId.value = null
  }

  /** One undo step that patches the annotation with the id; an unknown id still takes the step. */
  function commitPatch(id: string, patch: AnnotationPatch): void {
    commit(() => {
      const annotation = findAnnotation(id)
      if (annotation) applyPatch(annotation, patch)
    })
  }

  function updateSelectedStyle(patch: AnnotationPatch): void {
    if (selectedId.value !== null) commitPatch(selectedId.value, patch)
  }

  function beginGesture(): void {
    if (document.value && !gestureStart.value) gestureStart.value = snapshotDocument(document.value)
  }

  /** A live update during a gesture: no undo step of its own. */
  function updateAnnotation(id: string, patch: AnnotationPatch): void {
    const annotation = findAnnotation(id)
    if (annotation) applyPatch(annotation, patch)
  }

  /** Ends the gesture with one undo step when it changed any annotation (the crop is not compared). */
  function endGesture(): void {
    const start = gestureStart.value
    gestureStart.value = null
    if (!start || !document.value) return
    if (JSON.stringify(start.annotations) === JSON.stringify(document.value.annotations)) return
    past.value.push(start)
    future.value = []
  }

  function cancelGesture(): void {
    const start = gestureStart.value
    if (!start) return
    document.value = start
    gestureStart.value = null
  }

  function updateText(id: string, patch: AnnotationPatch): void {
    commitPatch(id, patch)
  }

  function applyCrop(rect: ImageRect): void {
    commit((current) => {
      current.cropRect = { x: rect.x, y: rect.y, width: rect.width, height: rect.height }
    })
  }

  function resetCrop(): void {
    commit((current) => {
      current.cropRect = null
    })
  }

  return {
    document,
    tool,
    selectedId,
    currentStyle,
    past,
    future,
    gestureStart,
    open,
    commit,
    undo,
    redo,
    removeSelected,
    updateSelectedStyle,
    beginGesture,
    updateAnnotation,
    endGesture,
    cancelGesture,
    updateText,
    applyCrop,
    resetCrop,
  }
})
