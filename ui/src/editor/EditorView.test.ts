import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { enableAutoUnmount, type VueWrapper } from '@vue/test-utils'
import { applyLocale } from '../i18n'
import { addAnnotation, type Annotation, type EditorTool } from './model'
import type { EditorSession } from './session'
import type { FakeHost } from '../testing/fakeHost'
import { freshPage, mountWith, settle } from '../testing/mountWith'
import { useCaptureStore, type CaptureRecord } from '../stores/capture'
import { useAnnotationStore } from './editorStore'
import { useSettingsStore } from '../stores/settings'
import { renderForExport } from './render'
import EditorView from './EditorView.vue'

// Rendering needs a real canvas: the export is looked at here only for what it is given.
vi.mock('./render', async (original) => ({
  ...(await original<object>()),
  renderForExport: vi.fn(),
}))

// The canvas area's resize reports, sent by the test.
class FakeResizeObserver {
  static instances: FakeResizeObserver[] = []
  observed: Element[] = []
  disconnected = false
  constructor(private readonly callback: ResizeObserverCallback) {
    FakeResizeObserver.instances.push(this)
  }
  observe(element: Element) {
    this.observed.push(element)
  }
  disconnect() {
    this.disconnected = true
  }
  report(width: number, height: number) {
    this.callback([{ contentRect: { width, height } } as ResizeObserverEntry], this as never)
  }
}

enableAutoUnmount(afterEach)
beforeEach(() => {
  FakeResizeObserver.instances = []
  vi.stubGlobal('ResizeObserver', FakeResizeObserver)
  vi.spyOn(console, 'info').mockImplementation(() => {})
  applyLocale('en')
})
afterEach(() => {
  document.body.innerHTML = ''
  applyLocale('ru')
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

const shot: CaptureRecord = {
  id: 'capture-1',
  filePath: '/data/captures/capture-1.png',
  width: 800,
  height: 600,
  scaleFactor: 1,
  monitorId: 'm@0,0',
  createdAt: '2026-01-01T00:00:00Z',
  afterAction: 'open-editor',
}

type Wrapper = VueWrapper<InstanceType<typeof EditorView>>

interface View {
  wrapper: Wrapper
  host: FakeHost
  editor: ReturnType<typeof useAnnotationStore>
  mount(): Wrapper
}

// Stands in for the text layer, counting how often the view asks it to close its box.
const textLayerCalls: { commitOrCancel: number; editText: unknown[]; startTextAt: unknown[] } = {
  commitOrCancel: 0,
  editText: [],
  startTextAt: [],
}
const TextLayerStub = defineComponent({
  name: 'EditorTextLayer',
  emits: ['commit', 'close'],
  setup(_props, { expose }) {
    expose({
      commitOrCancel: () => textLayerCalls.commitOrCancel++,
      startTextAt: (left: number, top: number) => textLayerCalls.startTextAt.push([left, top]),
      editText: (text: unknown) => textLayerCalls.editText.push(text),
    })
    return () => h('div')
  },
})

function view(options: { capture?: CaptureRecord | null; keepLocal?: boolean } = {}): View {
  const { host, pinia } = freshPage()
  useSettingsStore().capture.keepLocal = options.keepLocal ?? true
  const capture = options.capture === undefined ? shot : options.capture
  if (capture) useCaptureStore().setCurrentCapture(capture)
  const mount = () =>
    mountWith(EditorView, pinia, {
      global: { stubs: { EditorTextLayer: TextLayerStub } },
    }) as Wrapper
  return { wrapper: mount(), host, editor: useAnnotationStore(), mount }
}

function add(
  editor: ReturnType<typeof useAnnotationStore>,
  fields: Partial<Annotation> & Pick<Annotation, 'type'>,
): string {
  let id = ''
  editor.commit((document) => {
    id = addAnnotation(document, {
      x: 100,
      y: 100,
      width: 40,
      height: 30,
      color: '#34C759',
      stroke: 2,
      ...fields,
    }).id
  })
  return id
}

/** The view's own state (pointer, crop draft, text size, strength). */
const sessionOf = (wrapper: Wrapper) =>
  (wrapper.vm as unknown as { $: { setupState: { session: EditorSession } } }).$.setupState.session
const toolButton = (wrapper: Wrapper, tool: EditorTool) =>
  wrapper.get(`[data-tool="${tool}"] button`)
const pressed = (wrapper: Wrapper, selector: string) =>
  wrapper
    .findAll(selector)
    .filter((b) => b.attributes('aria-pressed') === 'true')
    .map((b) => b.attributes('aria-label'))
const editorLines = (host: FakeHost) =>
  host.callsOf('log_editor_debug_command').map((c) => c.args.message as string)

describe('choosing a tool', () => {
  const rows: Array<{
    name: string
    start: EditorTool
    strength?: number
    draft?: boolean
    crop?: boolean
    choose: EditorTool
    expected: { strength: number; draft: boolean; commits: number }
  }> = [
    {
      name: 'another tool commits the text box',
      start: 'select',
      choose: 'arrow',
      expected: { strength: 14, draft: false, commits: 1 },
    },
    {
      name: 'the same tool again leaves the text box alone',
      start: 'arrow',
      choose: 'arrow',
      expected: { strength: 14, draft: false, commits: 0 },
    },
    {
      name: 'blur starts at 8 even when chosen again',
      start: 'blur',
      strength: 14,
      choose: 'blur',
      expected: { strength: 8, draft: false, commits: 0 },
    },
    {
      name: 'pixelate starts at 14',
      start: 'blur',
      strength: 4,
      choose: 'pixelate',
      expected: { strength: 14, draft: false, commits: 1 },
    },
    {
      name: 'crop with an applied crop takes it as the draft',
      start: 'select',
      crop: true,
      choose: 'crop',
      expected: { strength: 14, draft: true, commits: 1 },
    },
    {
      name: 'crop without one has no draft',
      start: 'select',
      choose: 'crop',
      expected: { strength: 14, draft: false, commits: 1 },
    },
    {
      name: 'leaving crop by a tool drops the draft',
      start: 'crop',
      crop: true,
      draft: true,
      choose: 'arrow',
      expected: { strength: 14, draft: false, commits: 1 },
    },
  ]
  it.each(rows)('$name', async ({ start, strength, draft, crop, choose, expected }) => {
    const { wrapper, editor } = view()
    const selected = add(editor, { type: 'rectangle' })
    editor.selectedId = selected
    if (crop) editor.applyCrop({ x: 10, y: 20, width: 300, height: 200 })
    await toolButton(wrapper, start).trigger('click')
    if (strength) {
      await wrapper
        .findAll('.editor-style__preset')
        .find((b) => b.text() === 'Strong')!
        .trigger('click')
      expect(wrapper.get('.editor-style__preset--active').text()).toBe('Strong')
    }
    const session = sessionOf(wrapper)
    expect(session.cropDraft !== null).toBe(Boolean(draft || (crop && start === 'crop')))
    textLayerCalls.commitOrCancel = 0
    await toolButton(wrapper, choose).trigger('click')
    expect(editor.tool).toBe(choose)
    expect(session.currentStrength).toBe(expected.strength)
    expect(session.cropDraft).toEqual(
      expected.draft ? { x: 10, y: 20, width: 300, height: 200 } : null,
    )
    expect(textLayerCalls.commitOrCancel).toBe(expected.commits)
    // the selection survives and is active again under select
    expect(editor.selectedId).toBe(selected)
    expect(wrapper.get(`[data-tool="${choose}"] .ui-icon-button`).classes()).toContain(
      'ui-icon-button--active',
    )
  })

  it('a draft copied from the crop is its own: editing it leaves the applied crop as it was', async () => {
    const { wrapper, editor } = view()
    editor.applyCrop({ x: 10, y: 20, width: 300, height: 200 })
    await toolButton(wrapper, 'crop').trigger('click')
    sessionOf(wrapper).cropDraft!.x = 50
    expect(editor.document!.cropRect!.x).toBe(10)
  })
})

describe('the style bar', () => {
  type Row = [
    string,
    EditorTool,
    Partial<Annotation> | null,
    { groups: string[]; color?: string; width?: string; size?: string; strength?: string },
  ]
  const rows: Row[] = [
    ['select without a selection shows nothing', 'select', null, { groups: [] }],
    [
      'arrow: colours and widths of the current style',
      'arrow',
      null,
      { groups: ['color', 'width'], color: 'Red', width: 'Normal' },
    ],
    ['highlighter: colours only', 'highlighter', null, { groups: ['color'], color: 'Red' }],
    [
      'text: colours and sizes',
      'text',
      null,
      { groups: ['color', 'size'], color: 'Red', size: 'Normal text' },
    ],
    [
      'pixelate: strength of the pixelate list',
      'pixelate',
      null,
      { groups: ['strength'], strength: 'Strength: Normal' },
    ],
    ['crop shows no style', 'crop', null, { groups: [] }],
    [
      'a selected pen shows its own colour and width',
      'select',
      { type: 'pen', color: '#0A84FF', stroke: 6, points: [1, 1, 5, 5] },
      { groups: ['color', 'width'], color: 'Blue', width: 'Bold' },
    ],
    [
      'a selected text shows its size, 24 when it has none',
      'select',
      { type: 'text', color: '#FFFFFF', stroke: 0, text: 'hi' },
      { groups: ['color', 'size'], color: 'White', size: 'Normal text' },
    ],
    [
      'a selected text of 32',
      'select',
      { type: 'text', color: '#FFFFFF', stroke: 0, fontSize: 32, text: 'hi' },
      { groups: ['color', 'size'], color: 'White', size: 'Large text' },
    ],
    [
      'a selected blur shows its strength in the blur list',
      'select',
      { type: 'blur', strength: 4 },
      { groups: ['strength'], strength: 'Strength: Low' },
    ],
    [
      'a selected highlighter: colours only',
      'select',
      { type: 'highlighter', color: '#FFD60A' },
      { groups: ['color'], color: 'Yellow' },
    ],
    [
      'a selection under another tool is not active: the tool decides',
      'rectangle',
      { type: 'blur', strength: 4 },
      { groups: ['color', 'width'], color: 'Red', width: 'Normal' },
    ],
  ]
  it.each(rows)('%s', async (_name, tool, selection, expected) => {
    const { wrapper, editor } = view()
    if (selection) editor.selectedId = add(editor, selection as Annotation)
    editor.tool = tool
    await wrapper.vm.$nextTick()
    const groups = [
      ['color', '.editor-style__color'],
      ['width', '.editor-style__width:not(.editor-style__font-size)'],
      ['size', '.editor-style__font-size'],
      ['strength', '.editor-style__preset'],
    ].filter(([, selector]) => wrapper.findAll(selector).length > 0)
    expect(groups.map(([group]) => group)).toEqual(expected.groups)
    expect(wrapper.find('.editor-style').exists()).toBe(expected.groups.length > 0)
    if (expected.color) expect(pressed(wrapper, '.editor-style__color')).toEqual([expected.color])
    if (expected.width)
      expect(pressed(wrapper, '.editor-style__width:not(.editor-style__font-size)')).toEqual([
        expected.width,
      ])
    if (expected.size) expect(pressed(wrapper, '.editor-style__font-size')).toEqual([expected.size])
    if (expected.strength)
      expect(pressed(wrapper, '.editor-style__preset')).toEqual([expected.strength])
  })

  it('lists the strengths of the kind: blur 4, 8, 14 and pixelate 8, 14, 22, with their captions', async () => {
    const { wrapper, editor } = view()
    const session = sessionOf(wrapper)
    const choose = async (tool: EditorTool, caption: string) => {
      await toolButton(wrapper, tool).trigger('click')
      await wrapper
        .findAll('.editor-style__preset')
        .find((b) => b.text() === caption)!
        .trigger('click')
      return session.currentStrength
    }
    expect(await choose('blur', 'Strong')).toBe(14)
    expect(await choose('blur', 'Low')).toBe(4)
    expect(await choose('pixelate', 'Strong')).toBe(22)
    expect(wrapper.findAll('.editor-style__preset').map((b) => b.text())).toEqual([
      'Low',
      'Normal',
      'Strong',
    ])
    expect(wrapper.get('.editor-style__label').text()).toBe('Strength')
    expect(editor.past).toHaveLength(0)
  })

  it('a press with an active selection is one undo step on it; without one it sets the current style', async () => {
    const { wrapper, editor } = view()
    const id = add(editor, { type: 'rectangle', color: '#34C759', stroke: 2 })
    await toolButton(wrapper, 'rectangle').trigger('click')
    await wrapper.get('[aria-label="Violet"]').trigger('click')
    await wrapper.get('[aria-label="Bold"]').trigger('click')
    expect(editor.currentStyle).toEqual({ color: '#BF5AF2', stroke: 6 })
    expect(editor.past).toHaveLength(1)

    editor.selectedId = id
    await toolButton(wrapper, 'select').trigger('click')
    await wrapper.get('[aria-label="Yellow"]').trigger('click')
    expect(editor.past).toHaveLength(2)
    await wrapper.get('[aria-label="Yellow"]').trigger('click') // the same colour still takes a step
    await wrapper.get('[aria-label="Thin"]').trigger('click')
    expect(editor.past).toHaveLength(4)
    expect(editor.document!.annotations[0]).toMatchObject({ color: '#FFD60A', stroke: 2 })
    expect(editor.currentStyle).toEqual({ color: '#BF5AF2', stroke: 6 })
    editor.undo()
    expect(editor.document!.annotations[0]).toMatchObject({ color: '#FFD60A', stroke: 2 })
  })

  it('a text size press sets the size of new texts, or of the selected text', async () => {
    const { wrapper, editor } = view()
    await toolButton(wrapper, 'text').trigger('click')
    expect(wrapper.findAll('.editor-style__font-size').map((b) => b.text())).toEqual([
      'A−',
      'A',
      'A+',
    ])
    await wrapper.get('[aria-label="Small text"]').trigger('click')
    expect(pressed(wrapper, '.editor-style__font-size')).toEqual(['Small text'])
    expect(editor.past).toHaveLength(0)
    editor.selectedId = add(editor, { type: 'text', text: 'note', stroke: 0 })
    await toolButton(wrapper, 'select').trigger('click')
    await wrapper.get('[aria-label="Large text"]').trigger('click')
    expect(editor.document!.annotations[0].fontSize).toBe(32)
    expect(editor.past).toHaveLength(2)
  })

  it.each([
    [
      'grows about its centre',
      { x: 100, y: 100, width: 26, height: 26, stroke: 2 },
      'Bold',
      { x: 91, y: 91, width: 44 },
    ],
    [
      'near the edge is not pushed back inside',
      { x: 0, y: 0, width: 26, height: 26, stroke: 2 },
      'Bold',
      { x: -9, y: -9, width: 44 },
    ],
    [
      'shrinks about its centre',
      { x: 10, y: 10, width: 44, height: 44, stroke: 6 },
      'Normal',
      { x: 15, y: 15, width: 34 },
    ],
  ])('a selected step given a new width %s', async (_name, step, width, expected) => {
    const { wrapper, editor } = view()
    editor.selectedId = add(editor, { type: 'step', ...step })
    await wrapper.vm.$nextTick()
    await wrapper.get(`[aria-label="${width}"]`).trigger('click')
    expect(editor.document!.annotations[0]).toMatchObject({ ...expected, height: expected.width })
    expect(editor.past).toHaveLength(2)
  })
})

describe('keys', () => {
  type Setup = { tool?: EditorTool; selected?: boolean; undone?: boolean }
  type Expect = {
    tool?: EditorTool
    x?: number
    y?: number
    count?: number
    past?: number
    future?: number
    prevented: boolean
  }
  const key = (code: string, modifiers: Partial<KeyboardEventInit> = {}) => ({ code, ...modifiers })
  const rows: Array<[string, Setup, KeyboardEventInit, string | null, Expect]> = [
    ['C in a text area types', {}, key('KeyC'), 'textarea', { tool: 'select', prevented: false }],
    [
      'C in a text input types',
      {},
      key('KeyC'),
      'input[type=text]',
      { tool: 'select', prevented: false },
    ],
    [
      'C in an input of no type types',
      {},
      key('KeyC'),
      'input',
      { tool: 'select', prevented: false },
    ],
    [
      'C in an editable element types',
      {},
      key('KeyC'),
      '[contenteditable]',
      { tool: 'select', prevented: false },
    ],
    [
      'C on a colour input chooses crop',
      {},
      key('KeyC'),
      'input[type=color]',
      { tool: 'crop', prevented: true },
    ],
    ['C on a button chooses crop', {}, key('KeyC'), 'button', { tool: 'crop', prevented: true }],
    [
      'C on a range input chooses crop',
      {},
      key('KeyC'),
      'input[type=range]',
      { tool: 'crop', prevented: true },
    ],
    [
      'Shift+C chooses crop',
      {},
      key('KeyC', { shiftKey: true }),
      null,
      { tool: 'crop', prevented: true },
    ],
    [
      'C of a Cyrillic layout (с) chooses crop',
      {},
      key('KeyC', { key: 'с' }),
      null,
      { tool: 'crop', prevented: true },
    ],
    [
      'Ctrl+C does nothing',
      {},
      key('KeyC', { ctrlKey: true }),
      null,
      { tool: 'select', prevented: false },
    ],
    [
      'Alt+C does nothing',
      {},
      key('KeyC', { altKey: true }),
      null,
      { tool: 'select', prevented: false },
    ],
    [
      'Meta+C does nothing',
      {},
      key('KeyC', { metaKey: true }),
      null,
      { tool: 'select', prevented: false },
    ],
    [
      'a key that only reads "c" (another key code) does nothing',
      {},
      key('KeyX', { key: 'c' }),
      null,
      { tool: 'select', prevented: false },
    ],
    [
      'ArrowRight nudges the selection by 1, one step',
      { selected: true },
      key('ArrowRight'),
      null,
      { x: 101, y: 100, past: 2, prevented: true },
    ],
    [
      'Shift+ArrowUp nudges by 10',
      { selected: true },
      key('ArrowUp', { shiftKey: true }),
      null,
      { x: 100, y: 90, past: 2, prevented: true },
    ],
    [
      'an arrow without a selection does nothing',
      {},
      key('ArrowLeft'),
      null,
      { x: 100, past: 1, prevented: false },
    ],
    [
      'an arrow under another tool does nothing',
      { tool: 'rectangle', selected: true },
      key('ArrowLeft'),
      null,
      { x: 100, past: 1, prevented: false },
    ],
    [
      'Ctrl+arrow does nothing',
      { selected: true },
      key('ArrowLeft', { ctrlKey: true }),
      null,
      { x: 100, past: 1, prevented: false },
    ],
    [
      'Delete removes the selection under any tool',
      { tool: 'pen', selected: true },
      key('Delete'),
      null,
      { count: 0, past: 2, prevented: true },
    ],
    [
      'Backspace removes it too',
      { selected: true },
      key('Backspace'),
      null,
      { count: 0, past: 2, prevented: true },
    ],
    [
      'Delete without a selection does nothing',
      {},
      key('Delete'),
      null,
      { count: 1, past: 1, prevented: false },
    ],
    [
      'Delete in a text area edits it',
      { selected: true },
      key('Delete'),
      'textarea',
      { count: 1, prevented: false },
    ],
    [
      'Ctrl+Z undoes',
      {},
      key('KeyZ', { ctrlKey: true }),
      null,
      { count: 0, past: 0, future: 1, prevented: true },
    ],
    [
      'Ctrl+Z of a Cyrillic layout (я) undoes',
      {},
      key('KeyZ', { ctrlKey: true, key: 'я' }),
      null,
      { count: 0, past: 0, prevented: true },
    ],
    [
      'Ctrl+Shift+Z redoes',
      { undone: true },
      key('KeyZ', { ctrlKey: true, shiftKey: true }),
      null,
      { count: 1, past: 1, future: 0, prevented: true },
    ],
    [
      'Ctrl+Y redoes',
      { undone: true },
      key('KeyY', { ctrlKey: true }),
      null,
      { count: 1, future: 0, prevented: true },
    ],
    ['Z without Ctrl does nothing', {}, key('KeyZ'), null, { count: 1, past: 1, prevented: false }],
    [
      'Ctrl with another key does nothing',
      {},
      key('KeyS', { ctrlKey: true }),
      null,
      { count: 1, prevented: false },
    ],
    [
      "Ctrl+Z in a text input is the input's own",
      {},
      key('KeyZ', { ctrlKey: true }),
      'input[type=text]',
      { count: 1, prevented: false },
    ],
  ]
  it.each(rows)('%s', async (_name, setup, init, targetSelector, expected) => {
    const { wrapper, editor, host } = view()
    const id = add(editor, { type: 'rectangle' })
    if (setup.undone) editor.undo()
    if (setup.selected) editor.selectedId = id
    if (setup.tool) editor.tool = setup.tool
    document.body.insertAdjacentHTML(
      'beforeend',
      '<div id="targets"><textarea></textarea><input type="text"><input><div contenteditable="true"></div>' +
        '<input type="color"><button></button><input type="range"></div>',
    )
    const target = targetSelector
      ? document.querySelector(`#targets ${targetSelector}`)!
      : document.body
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
    target.dispatchEvent(event)
    await wrapper.vm.$nextTick()
    expect(event.defaultPrevented).toBe(expected.prevented)
    if (expected.tool) expect(editor.tool).toBe(expected.tool)
    const annotations = editor.document!.annotations
    if (expected.count !== undefined) expect(annotations).toHaveLength(expected.count)
    if (expected.x !== undefined) expect(annotations[0].x).toBe(expected.x)
    if (expected.y !== undefined) expect(annotations[0].y).toBe(expected.y)
    if (expected.past !== undefined) expect(editor.past).toHaveLength(expected.past)
    if (expected.future !== undefined) expect(editor.future).toHaveLength(expected.future)
    const deletions = editorLines(host).filter((line) => line.startsWith('[editor-delete]'))
    if (expected.count === 0 && init.code !== 'KeyZ') {
      expect(deletions).toEqual([
        `[editor-delete] key=${init.code} selected=${id}`,
        `[editor-delete] deleted id=${id} annotations count=0`,
      ])
    } else {
      expect(deletions).toEqual([])
    }
  })

  it('Delete and undo stop there; other listeners see neither', async () => {
    const { editor } = view()
    editor.selectedId = add(editor, { type: 'rectangle' })
    const later = vi.fn()
    window.addEventListener('keydown', later)
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Delete', cancelable: true }))
    window.dispatchEvent(
      new KeyboardEvent('keydown', { code: 'KeyZ', ctrlKey: true, cancelable: true }),
    )
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'ArrowLeft', cancelable: true }))
    window.removeEventListener('keydown', later)
    expect(later).toHaveBeenCalledTimes(1)
    expect(editor.document!.annotations).toHaveLength(1)
  })
})

describe('keys during a drag of an annotation', () => {
  // The surface measures the pointer against its rectangle on screen: 800 × 600 at scale 1.
  function dragging() {
    vi.spyOn(SVGSVGElement.prototype, 'getBoundingClientRect').mockReturnValue(
      new DOMRect(0, 0, 800, 600),
    )
    const page = view()
    FakeResizeObserver.instances[0].report(900, 700)
    const id = add(page.editor, { type: 'rectangle', x: 100, y: 100, width: 40, height: 30 })
    return { ...page, id }
  }
  async function startMove(wrapper: Wrapper) {
    await wrapper.vm.$nextTick()
    await wrapper
      .get('.editor-annotation__hit')
      .trigger('pointerdown', { button: 0, clientX: 100, clientY: 115, pointerId: 1 })
    await wrapper
      .get('.editor-interaction')
      .trigger('pointermove', { clientX: 130, clientY: 135, pointerId: 1 })
  }
  const press = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
    window.dispatchEvent(event)
    return event.defaultPrevented
  }

  it.each([
    ['ArrowLeft', { code: 'ArrowLeft' }],
    ['Shift+ArrowDown', { code: 'ArrowDown', shiftKey: true }],
    ['Delete', { code: 'Delete' }],
    ['Backspace', { code: 'Backspace' }],
    ['Ctrl+Z', { code: 'KeyZ', ctrlKey: true }],
    ['Ctrl+Shift+Z', { code: 'KeyZ', ctrlKey: true, shiftKey: true }],
    ['Ctrl+Y', { code: 'KeyY', ctrlKey: true }],
  ])('%s only prevents its default; the drag ends as one undo step', async (_name, init) => {
    const { wrapper, editor, id } = dragging()
    await startMove(wrapper)
    expect(press(init)).toBe(true)
    expect(editor.document!.annotations.map((a) => [a.id, a.x, a.y])).toEqual([[id, 130, 120]])
    expect(editor.gestureStart).not.toBeNull()
    await wrapper
      .get('.editor-interaction')
      .trigger('pointerup', { clientX: 130, clientY: 135, pointerId: 1 })
    expect(editor.past).toHaveLength(2)
    editor.undo()
    expect(editor.document!.annotations.map((a) => [a.x, a.y])).toEqual([[100, 100]])
  })

  it('Escape cancels the drag: the annotation goes back, the release adds nothing', async () => {
    const { wrapper, editor } = dragging()
    await startMove(wrapper)
    expect(press({ code: 'Escape' })).toBe(true)
    expect(editor.document!.annotations.map((a) => [a.x, a.y])).toEqual([[100, 100]])
    await wrapper
      .get('.editor-interaction')
      .trigger('pointermove', { clientX: 200, clientY: 200, pointerId: 1 })
    await wrapper
      .get('.editor-interaction')
      .trigger('pointerup', { clientX: 200, clientY: 200, pointerId: 1 })
    expect(editor.document!.annotations.map((a) => [a.x, a.y])).toEqual([[100, 100]])
    expect(editor.past).toHaveLength(1)
    expect(press({ code: 'Escape' })).toBe(false) // no drag any more: Escape is not the editor's
  })
})

describe('the footer', () => {
  it.each([
    [
      'with a capture, keeping local copies',
      shot,
      true,
      { size: '800 × 600', saveTitle: undefined, enabled: [true, true] },
    ],
    [
      'with keep-local off Save explains why it is off',
      shot,
      false,
      {
        size: '800 × 600',
        saveTitle: 'Saving is off: screenshots are not kept on this computer (Settings → Storage)',
        enabled: [true, false],
      },
    ],
    ['without a capture', null, true, { size: '—', saveTitle: undefined, enabled: [false, false] }],
  ])('%s', (_name, capture, keepLocal, expected) => {
    const { wrapper } = view({ capture, keepLocal })
    expect(wrapper.get('.editor-footer__metadata').text()).toBe(expected.size)
    const copy = wrapper.get('.editor-footer__copy')
    const save = wrapper.get('.editor-footer__save')
    expect([copy.text(), save.text()]).toEqual(['Copy', 'Save'])
    expect(save.attributes('title')).toBe(expected.saveTitle)
    expect([
      copy.attributes('disabled') === undefined,
      save.attributes('disabled') === undefined,
    ]).toEqual(expected.enabled)
    expect([copy.attributes('aria-busy'), save.attributes('aria-busy')]).toEqual(['false', 'false'])
  })

  it('shows the size Copy and Save hand over: the crop in whole pixels once applied', async () => {
    const { wrapper, editor } = view()
    const size = () => wrapper.get('.editor-footer__metadata').text()
    editor.applyCrop({ x: 100.4, y: 50, width: 299.6, height: 200.2 })
    await wrapper.vm.$nextTick()
    expect(size()).toBe('300 × 200')
    editor.resetCrop()
    await wrapper.vm.$nextTick()
    expect(size()).toBe('800 × 600')
  })
})

describe('the canvas', () => {
  it('fits the viewport into the measured area, never above 1, and shows nothing before the first report', async () => {
    const { wrapper, editor } = view()
    const box = () => wrapper.get('.editor-document').attributes('style')
    const scene = () => wrapper.get('.editor-viewport-scene').attributes('style')
    expect(box()).toContain('width: 0px; height: 0px')
    const observer = FakeResizeObserver.instances[0]
    expect(observer.observed).toEqual([wrapper.get('.editor-canvas').element])
    observer.report(448, 348) // room for 400 × 300: half size
    await wrapper.vm.$nextTick()
    expect(box()).toContain('width: 400px; height: 300px')
    observer.report(2000, 2000)
    await wrapper.vm.$nextTick()
    expect(box()).toContain('width: 800px; height: 600px')
    observer.report(20, 20) // less than the margin: nothing is shown, nothing negative
    await wrapper.vm.$nextTick()
    expect(box()).toContain('width: 0px; height: 0px')

    observer.report(2000, 2000)
    editor.applyCrop({ x: 100, y: 50, width: 300, height: 200 })
    await wrapper.vm.$nextTick()
    expect(box()).toContain('width: 300px; height: 200px')
    expect(scene()).toContain('width: 800px; height: 600px; transform: translate(-100px, -50px)')
    await toolButton(wrapper, 'crop').trigger('click')
    expect(box()).toContain('width: 800px; height: 600px')
    expect(scene()).toContain('translate(0px, 0px)')

    const picture = wrapper.get('img')
    expect(picture.attributes()).toMatchObject({
      src: 'asset://localhost/%2Fdata%2Fcaptures%2Fcapture-1.png',
      alt: 'Screenshot',
      draggable: 'false',
    })
  })

  it('without a capture the toolbar works, the canvas is empty, undo and redo are off', async () => {
    const { wrapper, editor } = view({ capture: null })
    expect(wrapper.find('.editor-document').exists()).toBe(false)
    expect(editor.document).toBeNull()
    await toolButton(wrapper, 'ellipse').trigger('click')
    expect(wrapper.findAll('.editor-style__color')).toHaveLength(8)
    expect(wrapper.get('[data-action="undo"] button').attributes('disabled')).toBeDefined()
    expect(wrapper.get('[data-action="redo"] button').attributes('disabled')).toBeDefined()
  })

  it('lists the twelve tools in order with their labels and icons, and undo and redo', () => {
    const { wrapper } = view()
    const tools = wrapper.findAll('.editor-toolbar__tools .ui-icon-button')
    expect(tools.map((b) => [b.attributes('aria-label'), b.text()])).toEqual([
      ['Select', '🖱'],
      ['Arrow', '↗'],
      ['Line', '╱'],
      ['Rectangle', '□'],
      ['Ellipse', '◯'],
      ['Highlighter', '▬'],
      ['Pen', '✎'],
      ['Numbered step', '①'],
      ['Text', 'T'],
      ['Pixelate', '▦'],
      ['Blur', '◌'],
      ['Crop', '⌗'],
    ])
    expect(
      wrapper
        .findAll('.editor-toolbar__history .ui-icon-button')
        .map((b) => [b.attributes('aria-label'), b.text()]),
    ).toEqual([
      ['Undo', '↶'],
      ['Redo', '↷'],
    ])
  })
})

describe('crop controls', () => {
  async function cropView() {
    const page = view()
    await toolButton(page.wrapper, 'crop').trigger('click')
    const session = sessionOf(page.wrapper)
    return { ...page, session }
  }
  const controls = (wrapper: Wrapper) =>
    wrapper.findAll('.editor-crop-controls .ui-button').map((b) => b.text())

  it('show Apply and Cancel with a draft, Reset with an applied crop', async () => {
    const { wrapper, session, editor } = await cropView()
    expect(controls(wrapper)).toEqual([])
    session.cropDraft = { x: 0, y: 0, width: 100, height: 100 }
    await wrapper.vm.$nextTick()
    expect(controls(wrapper)).toEqual(['Apply crop', 'Cancel crop'])
    await wrapper.get('.editor-crop-controls__apply').trigger('click')
    expect(editor.document!.cropRect).toEqual({ x: 0, y: 0, width: 100, height: 100 })
    expect([editor.tool, session.cropDraft]).toEqual(['select', null])
    await toolButton(wrapper, 'crop').trigger('click')
    expect(controls(wrapper)).toEqual(['Apply crop', 'Cancel crop', 'Reset crop'])
  })

  it('Cancel leaves the document as it was; Reset removes the crop as one step', async () => {
    const { wrapper, session, editor } = await cropView()
    session.cropDraft = { x: 0, y: 0, width: 100, height: 100 }
    await wrapper.vm.$nextTick()
    await wrapper.get('.editor-crop-controls__cancel').trigger('click')
    expect([editor.tool, session.cropDraft, editor.document!.cropRect, editor.past.length]).toEqual(
      ['select', null, null, 0],
    )
    editor.applyCrop({ x: 5, y: 5, width: 50, height: 50 })
    await toolButton(wrapper, 'crop').trigger('click')
    await wrapper.get('.editor-crop-controls__reset').trigger('click')
    expect([editor.tool, session.cropDraft, editor.document!.cropRect, editor.past.length]).toEqual(
      ['select', null, null, 2],
    )
  })

  it('a new capture drops a draft', async () => {
    const { wrapper, session } = await cropView()
    session.cropDraft = { x: 0, y: 0, width: 100, height: 100 }
    useCaptureStore().setCurrentCapture({ ...shot, id: 'capture-2' })
    await wrapper.vm.$nextTick()
    expect(session.cropDraft).toBeNull()
  })

  it('a new capture during a move of the draft drops it; the pointer moves it no further', async () => {
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockReturnValue({
      width: 800,
      height: 600,
      left: 0,
      top: 0,
    } as DOMRect)
    const { wrapper, session } = await cropView()
    session.cropDraft = { x: 0, y: 0, width: 100, height: 100 }
    await wrapper.vm.$nextTick()
    const frame = wrapper.get('.editor-crop-layer__frame')
    await wrapper
      .get('.editor-crop-layer__border')
      .trigger('pointerdown', { clientX: 10, clientY: 10, pointerId: 1 })
    await frame.trigger('pointermove', { clientX: 20, clientY: 20, pointerId: 1 })
    expect(session.cropDraft).not.toEqual({ x: 0, y: 0, width: 100, height: 100 })
    useCaptureStore().setCurrentCapture({ ...shot, id: 'capture-2' })
    await wrapper.vm.$nextTick()
    expect(session.cropDraft).toBeNull()
    await frame.trigger('pointermove', { clientX: 40, clientY: 40, pointerId: 1 })
    expect(session.cropDraft).toBeNull()
  })
})

describe('the drawing log', () => {
  it('a committed shape logs the state after the commit as JSON', async () => {
    vi.spyOn(SVGSVGElement.prototype, 'getBoundingClientRect').mockReturnValue(
      new DOMRect(0, 0, 400, 300),
    )
    const { wrapper, editor, host } = view()
    FakeResizeObserver.instances[0].report(448, 348)
    await toolButton(wrapper, 'rectangle').trigger('click')
    const surface = wrapper.get('.editor-interaction')
    await surface.trigger('pointerdown', { button: 0, clientX: 10, clientY: 10, pointerId: 1 })
    await surface.trigger('pointermove', { clientX: 60, clientY: 40, pointerId: 1 })
    await surface.trigger('pointerup', { clientX: 60, clientY: 40, pointerId: 1 })
    const [rectangle] = editor.document!.annotations
    // half scale: 50 × 30 screen pixels are 100 × 60 image pixels
    expect(rectangle).toMatchObject({
      type: 'rectangle',
      x: 20,
      y: 20,
      width: 100,
      height: 60,
      color: '#FF3B30',
      stroke: 4,
    })
    const line = editorLines(host).find((message) => message.startsWith('[editor-debug] '))!
    expect(JSON.parse(line.slice('[editor-debug] '.length))).toEqual({
      stage: 'after annotation commit',
      annotations: [rectangle.id],
      undoStack: 1,
      redoStack: 0,
      selectedAnnotationId: rectangle.id,
    })
    await settle()
  })
})

describe('a tool changed by its key during a press', () => {
  it.each([
    ['Rectangle', 'rectangle'],
    ['Pen', 'pen'],
  ] as const)('a %s begun before C is dropped at the release', async (_name, tool) => {
    vi.spyOn(SVGSVGElement.prototype, 'getBoundingClientRect').mockReturnValue(
      new DOMRect(0, 0, 800, 600),
    )
    const { wrapper, editor } = view()
    FakeResizeObserver.instances[0].report(900, 700)
    await toolButton(wrapper, tool).trigger('click')
    const surface = wrapper.get('.editor-interaction')
    await surface.trigger('pointerdown', { button: 0, clientX: 100, clientY: 100, pointerId: 1 })
    await surface.trigger('pointermove', { clientX: 150, clientY: 140, pointerId: 1 })
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyC', cancelable: true }))
    await surface.trigger('pointerup', { clientX: 160, clientY: 150, pointerId: 1 })
    await toolButton(wrapper, tool).trigger('click')
    await surface.trigger('pointermove', { clientX: 300, clientY: 300, pointerId: 1 })
    expect(wrapper.find('.editor-interaction__preview').exists()).toBe(false)
    await surface.trigger('pointerup', { clientX: 300, clientY: 300, pointerId: 1 })
    expect(editor.document!.annotations).toEqual([])
  })
})

describe('texts', () => {
  function textView() {
    vi.spyOn(SVGSVGElement.prototype, 'getBoundingClientRect').mockReturnValue(
      new DOMRect(10, 20, 400, 300),
    )
    textLayerCalls.editText = []
    textLayerCalls.startTextAt = []
    const page = view()
    FakeResizeObserver.instances[0].report(448, 348)
    return { ...page, layer: page.wrapper.findComponent(TextLayerStub) }
  }

  it('a press under the text tool opens the box there, in screen pixels of the surface', async () => {
    const { wrapper } = textView()
    await toolButton(wrapper, 'text').trigger('click')
    await wrapper
      .get('.editor-interaction')
      .trigger('pointerdown', { button: 0, clientX: 110, clientY: 70, pointerId: 1 })
    expect(textLayerCalls.startTextAt).toEqual([[100, 50]])
  })

  it('a new text is added with the style of its box and is not selected; an edited one changes only its text', async () => {
    const { wrapper, editor, layer } = textView()
    layer.vm.$emit('commit', {
      x: 10,
      y: 20,
      width: 150,
      text: 'first ',
      color: '#FFFFFF',
      fontSize: 32,
    })
    const [text] = editor.document!.annotations
    expect(text).toEqual({
      id: text.id,
      type: 'text',
      x: 10,
      y: 20,
      width: 150,
      height: 0,
      text: 'first ',
      color: '#FFFFFF',
      fontSize: 32,
      stroke: 0,
      zIndex: 0,
    })
    expect([editor.selectedId, editor.past.length]).toEqual([null, 1])
    layer.vm.$emit('commit', {
      id: text.id,
      x: 99,
      y: 99,
      width: 10,
      text: 'second',
      color: '#111111',
      fontSize: 18,
    })
    expect(editor.document!.annotations[0]).toMatchObject({
      x: 10,
      y: 20,
      width: 150,
      text: 'second',
      color: '#FFFFFF',
      fontSize: 32,
    })
    expect(editor.past).toHaveLength(2)
    await wrapper.vm.$nextTick()
    expect(wrapper.get('.editor-annotation__text').text()).toBe('second')
  })

  it('a double-click on the selected text opens it in the box and hides it until the box closes', async () => {
    const { wrapper, editor, layer } = textView()
    const id = add(editor, { type: 'text', x: 100, y: 100, width: 120, text: 'hello', stroke: 0 })
    await wrapper.vm.$nextTick()
    const surface = wrapper.get('.editor-interaction')
    // half scale: image (100, 100) is at screen (60, 70) from the page's corner
    await surface.trigger('dblclick', { clientX: 70, clientY: 80 })
    expect(textLayerCalls.editText).toEqual([]) // not selected yet
    editor.selectedId = id
    await surface.trigger('dblclick', { clientX: 10 + 50 + 61, clientY: 80 }) // right of its width
    expect(textLayerCalls.editText).toEqual([])
    await surface.trigger('dblclick', { clientX: 70, clientY: 80 })
    expect(textLayerCalls.editText).toEqual([{ id, x: 100, y: 100, width: 120, text: 'hello' }])
    expect(wrapper.find('.editor-annotation__text').exists()).toBe(false)
    expect(wrapper.find('.editor-selection-handle').exists()).toBe(false)
    // The box of an earlier text closing now (it commits when the next one opens) leaves this one hidden.
    layer.vm.$emit('close', 'another-text')
    await wrapper.vm.$nextTick()
    expect(wrapper.find('.editor-annotation__text').exists()).toBe(false)
    layer.vm.$emit('close', id)
    await wrapper.vm.$nextTick()
    expect(wrapper.get('.editor-annotation__text').text()).toBe('hello')
    expect(wrapper.findAll('.editor-selection-handle')).toHaveLength(1)
  })
})

describe('the export and the text box', () => {
  it('a box still open is not part of what Copy exports', async () => {
    vi.mocked(renderForExport).mockResolvedValue({
      rgba: new ArrayBuffer(800 * 600 * 4),
      width: 800,
      height: 600,
    })
    const { pinia, host } = freshPage()
    useCaptureStore().setCurrentCapture(shot)
    const wrapper = mountWith(EditorView, pinia) as Wrapper
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockReturnValue({
      width: 800,
      height: 600,
      left: 0,
      top: 0,
    } as DOMRect)
    FakeResizeObserver.instances[0].report(848, 648)
    await toolButton(wrapper, 'text').trigger('click')
    await wrapper
      .get('.editor-interaction')
      .trigger('pointerdown', { button: 0, clientX: 100, clientY: 50, pointerId: 1 })
    await wrapper.vm.$nextTick()
    await wrapper.get('.editor-text-layer__textarea').setValue('Not yet confirmed')
    await wrapper.get('.editor-footer__copy').trigger('click')
    await settle()
    expect(vi.mocked(renderForExport).mock.calls[0][0].annotations).toEqual([])
    expect(host.callsOf('copy_editor_png_command')).toHaveLength(1)
    expect(wrapper.find('.editor-text-layer__textarea').exists()).toBe(true)
  })
})

describe('a gesture the page ends before its release', () => {
  // The surface is 800 × 600 at scale 1; a rectangle lies at (100, 100), one undo step.
  function interrupted() {
    vi.spyOn(SVGSVGElement.prototype, 'getBoundingClientRect').mockReturnValue(
      new DOMRect(0, 0, 800, 600),
    )
    const page = view()
    FakeResizeObserver.instances[0].report(900, 700)
    const id = add(page.editor, { type: 'rectangle', x: 100, y: 100, width: 40, height: 30 })
    return { ...page, id }
  }
  const surfaceOf = (wrapper: Wrapper) => wrapper.get('.editor-interaction')
  // A shape of `tool` begun on the surface and dragged, not yet released.
  const drawing = (tool: EditorTool) => async (wrapper: Wrapper) => {
    await toolButton(wrapper, tool).trigger('click')
    await surfaceOf(wrapper).trigger('pointerdown', {
      button: 0,
      clientX: 300,
      clientY: 300,
      pointerId: 1,
    })
    await surfaceOf(wrapper).trigger('pointermove', { clientX: 400, clientY: 380, pointerId: 1 })
  }

  const gestures: Array<[string, (wrapper: Wrapper) => Promise<void>]> = [
    [
      'a move of the rectangle',
      async (wrapper) => {
        await wrapper
          .get('.editor-annotation__hit')
          .trigger('pointerdown', { button: 0, clientX: 100, clientY: 115, pointerId: 1 })
        await surfaceOf(wrapper).trigger('pointermove', {
          clientX: 200,
          clientY: 215,
          pointerId: 1,
        })
      },
    ],
    ['an ellipse being drawn', drawing('ellipse')],
    ['a pen stroke', drawing('pen')],
    ['a crop frame being drawn', drawing('crop')],
  ]
  const endings: Array<[string, (wrapper: Wrapper) => Promise<void>]> = [
    [
      'the pointer capture is lost',
      (wrapper) => surfaceOf(wrapper).trigger('lostpointercapture', { pointerId: 1 }),
    ],
    [
      'the system cancels the pointer',
      (wrapper) => surfaceOf(wrapper).trigger('pointercancel', { pointerId: 1 }),
    ],
  ]
  const cases = gestures.flatMap(([gesture, start]) =>
    endings.map(([ending, end]) => [gesture, ending, start, end] as const),
  )

  it.each(cases)(
    '%s is cancelled when %s: nothing moves or appears, and undo works at once',
    async (_g, _e, start, end) => {
      const { wrapper, editor } = interrupted()
      await wrapper.vm.$nextTick()
      await start(wrapper)
      await end(wrapper)
      expect(editor.gestureStart).toBeNull()
      expect(wrapper.find('.editor-interaction__preview').exists()).toBe(false)
      // A late release, or a move without a button, finds nothing to finish.
      await surfaceOf(wrapper).trigger('pointermove', { clientX: 500, clientY: 500, pointerId: 1 })
      await surfaceOf(wrapper).trigger('pointerup', { clientX: 500, clientY: 500, pointerId: 1 })
      expect(editor.document!.annotations.map((a) => [a.type, a.x, a.y])).toEqual([
        ['rectangle', 100, 100],
      ])
      expect(sessionOf(wrapper).cropDraft).toBeNull()
      expect(editor.past).toHaveLength(1)
      window.dispatchEvent(
        new KeyboardEvent('keydown', { code: 'KeyZ', ctrlKey: true, cancelable: true }),
      )
      expect(editor.document!.annotations).toEqual([])
    },
  )

  it.each(gestures)(
    '%s open when a new capture arrives adds nothing to the new picture',
    async (_g, start) => {
      const { wrapper, editor } = interrupted()
      await wrapper.vm.$nextTick()
      await start(wrapper)
      useCaptureStore().setCurrentCapture({ ...shot, id: 'capture-2' })
      await wrapper.vm.$nextTick()
      await surfaceOf(wrapper).trigger('pointermove', { clientX: 500, clientY: 500, pointerId: 1 })
      await surfaceOf(wrapper).trigger('pointerup', { clientX: 500, clientY: 500, pointerId: 1 })
      expect(editor.document).toMatchObject({ captureId: 'capture-2', annotations: [] })
      expect([editor.past.length, editor.gestureStart]).toEqual([0, null])
    },
  )

  it.each(gestures)(
    '%s open when the view goes is cancelled; back in the editor undo and Delete work',
    async (_g, start) => {
      const page = interrupted()
      await page.wrapper.vm.$nextTick()
      await start(page.wrapper)
      page.wrapper.unmount()
      expect(page.editor.document!.annotations.map((a) => [a.type, a.x, a.y])).toEqual([
        ['rectangle', 100, 100],
      ])
      expect(page.editor.gestureStart).toBeNull()
      page.mount()
      page.editor.selectedId = page.id
      window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Delete', cancelable: true }))
      expect(page.editor.document!.annotations).toEqual([])
      window.dispatchEvent(
        new KeyboardEvent('keydown', { code: 'KeyZ', ctrlKey: true, cancelable: true }),
      )
      expect(page.editor.document!.annotations.map((a) => a.id)).toEqual([page.id])
    },
  )

  it('a text still being typed when a new capture arrives is committed to its own picture, not the new one', async () => {
    const { pinia } = freshPage()
    useCaptureStore().setCurrentCapture(shot)
    const wrapper = mountWith(EditorView, pinia) as Wrapper
    const editor = useAnnotationStore()
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockReturnValue({
      width: 800,
      height: 600,
      left: 0,
      top: 0,
    } as DOMRect)
    FakeResizeObserver.instances[0].report(848, 648)
    await toolButton(wrapper, 'text').trigger('click')
    await surfaceOf(wrapper).trigger('pointerdown', {
      button: 0,
      clientX: 100,
      clientY: 50,
      pointerId: 1,
    })
    await wrapper.vm.$nextTick()
    await wrapper.get('.editor-text-layer__textarea').setValue('About the first picture')
    const first = editor.document!
    useCaptureStore().setCurrentCapture({ ...shot, id: 'capture-2' })
    await wrapper.vm.$nextTick()
    expect(first.annotations).toMatchObject([{ type: 'text', text: 'About the first picture' }])
    expect(wrapper.find('.editor-text-layer__textarea').exists()).toBe(false)
    await toolButton(wrapper, 'rectangle').trigger('click')
    expect(editor.document).toMatchObject({ captureId: 'capture-2', annotations: [] })
  })
})

describe('leaving the editor and coming back', () => {
  it('a text still being typed is committed before the view goes, as a tool change would', async () => {
    const { pinia } = freshPage()
    useCaptureStore().setCurrentCapture(shot)
    const wrapper = mountWith(EditorView, pinia) as Wrapper
    const editor = useAnnotationStore()
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockReturnValue({
      width: 800,
      height: 600,
      left: 0,
      top: 0,
    } as DOMRect)
    FakeResizeObserver.instances[0].report(848, 648)
    await toolButton(wrapper, 'text').trigger('click')
    await wrapper
      .get('.editor-interaction')
      .trigger('pointerdown', { button: 0, clientX: 100, clientY: 50, pointerId: 1 })
    await wrapper.vm.$nextTick()
    await wrapper.get('.editor-text-layer__textarea').setValue('Typed, never confirmed')
    wrapper.unmount()
    expect(editor.document!.annotations).toMatchObject([
      { type: 'text', text: 'Typed, never confirmed', x: 100, y: 50, width: 200 },
    ])
  })

  it('keeps document, tool and selection; text size and strength start again at 24 and 14', async () => {
    const page = view()
    const id = add(page.editor, { type: 'text', text: 'x', stroke: 0 })
    await toolButton(page.wrapper, 'text').trigger('click')
    await page.wrapper.get('[aria-label="Large text"]').trigger('click')
    await toolButton(page.wrapper, 'blur').trigger('click')
    await page.wrapper
      .findAll('.editor-style__preset')
      .find((b) => b.text() === 'Strong')!
      .trigger('click')
    page.editor.selectedId = id
    const observer = FakeResizeObserver.instances[0]
    page.wrapper.unmount()
    expect(observer.disconnected).toBe(true)
    const keyed = new KeyboardEvent('keydown', { code: 'KeyC', cancelable: true })
    window.dispatchEvent(keyed)
    expect(keyed.defaultPrevented).toBe(false) // the key listener left with the view

    const again = page.mount()
    expect(page.editor.tool).toBe('blur')
    expect(page.editor.selectedId).toBe(id)
    expect(page.editor.document!.annotations.map((a) => a.id)).toEqual([id])
    expect(pressed(again, '.editor-style__preset')).toEqual(['Strength: Strong'])
    const session = sessionOf(again)
    expect([session.textSize, session.currentStrength]).toEqual([24, 14])
  })
})
