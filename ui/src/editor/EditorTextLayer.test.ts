import { afterEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, mount } from '@vue/test-utils'
import EditorTextLayer from './EditorTextLayer.vue'
import { openTextBox, textBoxCommit } from './textBox'

enableAutoUnmount(afterEach)
afterEach(() => vi.restoreAllMocks())

// An 800 × 600 picture shown at half size: a 400 × 300 layer; one 24 px line is 15 screen px.
const half = {
  layer: { width: 400, height: 300 },
  image: { width: 800, height: 600 },
  fontSize: 24,
}

describe('where a new box opens', () => {
  it.each([
    [
      'in the open',
      100,
      50,
      { left: 100, top: 50, width: 200, maxHeight: 238, x: 200, y: 100, sourceWidth: 400 },
    ],
    [
      'near the right edge: narrower',
      300,
      50,
      { left: 300, top: 50, width: 88, x: 600, sourceWidth: 176 },
    ],
    ['at the right edge: still 1 pixel wide', 400, 50, { left: 400, width: 1, sourceWidth: 2 }],
    ['past the right edge: still 1 pixel wide', 450, 50, { width: 1 }],
    [
      'low on the picture: moved up so a line and the margin fit',
      10,
      295,
      { top: 273, maxHeight: 15, y: 546 },
    ],
    ['above the top: at the top', 10, -20, { top: 0, maxHeight: 288, y: 0 }],
  ])('%s', (_name, left, top, expected) => {
    expect(openTextBox(half, { left, top })).toMatchObject({ ...expected, text: '' })
  })

  it('at most 200 screen pixels wide, so the wrap width follows the scale it was made at', () => {
    const full = { ...half, layer: { width: 800, height: 600 } }
    expect(openTextBox(full, { left: 0, top: 0 }).sourceWidth).toBe(200)
    expect(openTextBox(half, { left: 0, top: 0 }).sourceWidth).toBe(400)
  })

  it('an existing text opens over itself at the scale shown', () => {
    const box = openTextBox(half, { id: 't1', x: 200, y: 500, width: 160, text: 'Hi' })
    expect(box).toEqual({
      left: 100,
      top: 250,
      width: 80,
      maxHeight: 38,
      x: 200,
      y: 500,
      sourceWidth: 160,
      text: 'Hi',
      id: 't1',
    })
  })
})

describe('what a box hands back', () => {
  const box = { left: 0, top: 0, width: 10, maxHeight: 10, x: 5, y: 6, sourceWidth: 70 }
  it.each([
    [
      'a new text, untrimmed',
      { ...box, text: '  hello \n' },
      { x: 5, y: 6, width: 70, text: '  hello \n', color: '#FFFFFF', fontSize: 32 },
    ],
    [
      'an edited text keeps its id',
      { ...box, text: 'new', id: 't1' },
      { id: 't1', x: 5, y: 6, width: 70, text: 'new', color: '#FFFFFF', fontSize: 32 },
    ],
    ['blanks are nothing', { ...box, text: ' \n\t' }, null],
    [
      'an edited text cleared is nothing: it keeps its old text',
      { ...box, text: '', id: 't1' },
      null,
    ],
  ])('%s', (_name, open, expected) => {
    expect(textBoxCommit(open, '#FFFFFF', 32)).toEqual(expected)
  })
})

describe('the text layer', () => {
  function layer(color = '#FF3B30') {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
      width: 400,
      height: 300,
      left: 0,
      top: 0,
    } as DOMRect)
    // Every commit and close in the order they came.
    const heard: string[] = []
    const wrapper = mount(EditorTextLayer, {
      props: {
        imageWidth: 800,
        imageHeight: 600,
        color,
        fontSize: 24,
        onCommit: () => heard.push('commit'),
        onClose: () => heard.push('close'),
      },
      attachTo: document.body,
    })
    const api = wrapper.vm as unknown as {
      startTextAt(l: number, t: number): void
      editText(t: unknown): void
      commitOrCancel(): void
    }
    const area = () => wrapper.find('textarea')
    return { wrapper, api, area, heard }
  }

  it('opens a box where asked, typed in the text colour, and Ctrl+Enter commits it as typed', async () => {
    const { wrapper, api, area } = layer('#34C759')
    api.startTextAt(100, 50)
    await wrapper.vm.$nextTick()
    const style = area().attributes('style')!
    expect(style).toContain('left: 100px')
    expect(style).toContain('width: 200px')
    expect(style).toContain('font-size: 12px')
    await area().setValue(' Hi there ')
    await area().trigger('keydown', { key: 'Enter', ctrlKey: true })
    expect(area().exists()).toBe(false)
    expect(wrapper.emitted('commit')).toEqual([
      [{ x: 200, y: 100, width: 400, text: ' Hi there ', color: '#34C759', fontSize: 24 }],
    ])
    expect(wrapper.emitted('close')).toBeUndefined()
  })

  it.each([
    ['Escape discards a new text', 'typed', { key: 'Escape' }],
    ['Ctrl+Enter with only blanks discards it', '   ', { key: 'Enter', ctrlKey: true }],
  ])('%s', async (_name, text, key) => {
    const { wrapper, api, area } = layer()
    api.startTextAt(10, 10)
    await wrapper.vm.$nextTick()
    await area().setValue(text)
    await area().trigger('keydown', key)
    expect(area().exists()).toBe(false)
    expect(wrapper.emitted('commit')).toBeUndefined()
  })

  it('Enter alone stays in the box', async () => {
    const { wrapper, api, area } = layer()
    api.startTextAt(10, 10)
    await wrapper.vm.$nextTick()
    await area().trigger('keydown', { key: 'Enter' })
    expect(area().exists()).toBe(true)
  })

  it('an edited text closes before it commits; cleared, it only closes', async () => {
    const { wrapper, api, area, heard } = layer()
    api.editText({ id: 't1', x: 200, y: 100, width: 160, text: 'old' })
    await wrapper.vm.$nextTick()
    expect((area().element as HTMLTextAreaElement).value).toBe('old')
    await area().setValue('new')
    api.commitOrCancel()
    expect(heard).toEqual(['close', 'commit'])
    expect(wrapper.emitted('commit')![0][0]).toMatchObject({ id: 't1', text: 'new', width: 160 })

    api.editText({ id: 't1', x: 200, y: 100, width: 160, text: 'new' })
    await wrapper.vm.$nextTick()
    await area().setValue('')
    await area().trigger('keydown', { key: 'Enter', ctrlKey: true })
    expect(heard).toEqual(['close', 'commit', 'close'])
  })

  it('a new box commits the open one first, and losing the focus closes nothing', async () => {
    const { wrapper, api, area } = layer()
    api.startTextAt(10, 10)
    await wrapper.vm.$nextTick()
    await area().setValue('first')
    await area().trigger('blur')
    expect(area().exists()).toBe(true)
    api.startTextAt(50, 60)
    await wrapper.vm.$nextTick()
    expect(wrapper.emitted('commit')).toEqual([
      [expect.objectContaining({ text: 'first', x: 20, y: 20 })],
    ])
    expect(area().attributes('style')).toContain('left: 50px')
  })

  it('does nothing while it has no size on screen', async () => {
    const { wrapper, api, area } = layer()
    vi.mocked(HTMLElement.prototype.getBoundingClientRect).mockReturnValue({
      width: 0,
      height: 0,
      left: 0,
      top: 0,
    } as DOMRect)
    api.startTextAt(10, 10)
    await wrapper.vm.$nextTick()
    expect(area().exists()).toBe(false)
  })
})
