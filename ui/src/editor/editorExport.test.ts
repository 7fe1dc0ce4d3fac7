import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { applyLocale } from '../i18n'
import { freshPage, settle } from '../testing/mountWith'
import type { FakeHost } from '../testing/fakeHost'
import { useCaptureStore } from '../stores/capture'
import { useAnnotationStore } from './editorStore'
import { useToastStore } from '../stores/toast'
import { exportEditorImage } from './editorExport'
import { renderForExport } from './render'

vi.mock('./render', () => ({ renderForExport: vi.fn() }))
const render = vi.mocked(renderForExport)

let host: FakeHost
beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {})
  applyLocale('en')
  host = freshPage().host
  render.mockReset()
  render.mockResolvedValue({
    rgba: new Uint8ClampedArray(3 * 2 * 4).fill(9).buffer,
    width: 3,
    height: 2,
  })
})
afterEach(() => {
  applyLocale('ru')
  vi.restoreAllMocks()
})

function withDocument(): void {
  useCaptureStore().setCurrentCapture({
    id: 'capture-1',
    filePath: '/data/captures/capture-1.png',
    width: 3,
    height: 2,
    scaleFactor: 1,
    monitorId: 'm@0,0',
    createdAt: '2026-01-01T00:00:00Z',
    afterAction: 'open-editor',
  })
  useAnnotationStore().open('capture-1', 3, 2)
}

const exportLines = () =>
  host
    .callsOf('log_editor_debug_command')
    .map((c) => c.args.message as string)
    .filter((m) => m.startsWith('[editor-export]'))
const toasts = () =>
  useToastStore().items.map(({ title, message, variant }) => ({ title, message, variant }))

describe('exportEditorImage', () => {
  it('sends the pixels once for two quick presses, with the headers, then logs and shows the size', async () => {
    withDocument()
    host.answer('copy_editor_png_command', { pending: true })
    const state = { exporting: false }
    const first = exportEditorImage(state, 'copy_editor_png_command', 'notifications.copied')
    const second = exportEditorImage(state, 'copy_editor_png_command', 'notifications.copied')
    expect(state.exporting).toBe(true)
    await settle()
    const sent = host.callsOf('copy_editor_png_command')
    expect(sent).toHaveLength(1)
    expect(sent[0].args).toEqual({
      headers: { 'x-capture-id': 'capture-1-edited', 'x-width': '3', 'x-height': '2' },
    })
    expect(sent[0].body!.byteLength).toBe(3 * 2 * 4)
    expect(new Uint8Array(sent[0].body!)[0]).toBe(9)
    expect(render).toHaveBeenCalledWith(
      useAnnotationStore().document,
      'asset://localhost/%2Fdata%2Fcaptures%2Fcapture-1.png',
    )
    host.settle('copy_editor_png_command', { resolve: null })
    await Promise.all([first, second])
    expect(state.exporting).toBe(false)
    expect(exportLines()).toHaveLength(1)
    expect(exportLines()[0]).toMatch(
      /^\[editor-export\] copy_editor_png_command 3x2: render \d+ ms, native \d+ ms$/,
    )
    expect(toasts()).toEqual([
      { title: 'Screenshot copied to clipboard', message: '3 × 2', variant: 'success' },
    ])
  })

  it('a failed command shows its text, logs it as JSON and frees the buttons for another try', async () => {
    withDocument()
    const failure = { code: 'folder-create', detail: 'permission denied', path: '/pics' }
    host.answer('save_editor_png_command', { reject: failure })
    const state = { exporting: false }
    await exportEditorImage(state, 'save_editor_png_command', 'notifications.saved')
    expect(state.exporting).toBe(false)
    expect(exportLines()).toEqual([
      `[editor-export] save_editor_png_command failed: ${JSON.stringify(failure)}`,
    ])
    const [toast] = toasts()
    expect(toast.title).toBe('Could not export the image')
    expect(toast.variant).toBe('error')
    expect(toast.message).toContain('/pics')

    host.answer('save_editor_png_command', { resolve: '/pics/capture-1-edited.png' })
    await exportEditorImage(state, 'save_editor_png_command', 'notifications.saved')
    expect(host.callsOf('save_editor_png_command')).toHaveLength(2)
    expect(toasts()[1]).toMatchObject({ message: '3 × 2', variant: 'success' })
  })

  it('without a document nothing is rendered or sent: "No editor document"', async () => {
    const state = { exporting: false }
    await exportEditorImage(state, 'copy_editor_png_command', 'notifications.copied')
    expect(render).not.toHaveBeenCalled()
    expect(host.callsOf('copy_editor_png_command')).toEqual([])
    expect(exportLines()).toEqual([
      '[editor-export] copy_editor_png_command failed: Error: No editor document',
    ])
    expect(toasts()).toEqual([
      { title: 'Could not export the image', message: 'No editor document', variant: 'error' },
    ])
    expect(state.exporting).toBe(false)
  })

  it('a render failure sends nothing and says why', async () => {
    withDocument()
    render.mockRejectedValue(new Error('Canvas 2D is unavailable'))
    await exportEditorImage({ exporting: false }, 'copy_editor_png_command', 'notifications.copied')
    expect(host.callsOf('copy_editor_png_command')).toEqual([])
    expect(toasts()[0].message).toBe('Canvas 2D is unavailable')
  })
})
