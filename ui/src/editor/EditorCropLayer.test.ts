import { afterEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, mount } from '@vue/test-utils'
import EditorCropLayer from './EditorCropLayer.vue'

enableAutoUnmount(afterEach)
afterEach(() => vi.restoreAllMocks())

const draft = { x: 100, y: 50, width: 300, height: 200 }

// The layer shown at half size: 400 × 300 screen pixels for an 800 × 600 picture.
function layer(props: { active: boolean; draft: typeof draft | null }) {
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockReturnValue({
    width: 400,
    height: 300,
    left: 0,
    top: 0,
  } as DOMRect)
  return mount(EditorCropLayer, {
    props: { ...props, imageWidth: 800, imageHeight: 600 },
    attachTo: document.body,
  })
}

describe('the crop layer', () => {
  it('shows nothing and takes no presses without a draft', () => {
    const wrapper = layer({ active: true, draft: null })
    expect(wrapper.find('svg').exists()).toBe(false)
    expect(wrapper.classes()).not.toContain('editor-crop-layer--active')
  })

  it('masks around the draft and puts the eight handles on its corners and edge middles', () => {
    const wrapper = layer({ active: true, draft })
    expect(wrapper.classes()).toContain('editor-crop-layer--active')
    expect(wrapper.get('svg').attributes('viewBox')).toBe('0 0 800 600')
    expect(wrapper.get('.editor-crop-layer__mask').attributes('d')).toBe(
      'M0 0H800V600H0Z M100 50H400V250H100Z',
    )
    const handles = wrapper
      .findAll('.editor-crop-layer__handle')
      .map((h) => [h.classes()[1], h.attributes('cx'), h.attributes('cy')])
    expect(handles).toEqual([
      ['editor-crop-layer__handle--nw', '100', '50'],
      ['editor-crop-layer__handle--n', '250', '50'],
      ['editor-crop-layer__handle--ne', '400', '50'],
      ['editor-crop-layer__handle--e', '400', '150'],
      ['editor-crop-layer__handle--se', '400', '250'],
      ['editor-crop-layer__handle--s', '250', '250'],
      ['editor-crop-layer__handle--sw', '100', '250'],
      ['editor-crop-layer__handle--w', '100', '150'],
    ])
  })

  it('a move by the inside keeps the size and stops at the edge; the "w" handle stops 16 pixels before the right edge', async () => {
    const wrapper = layer({ active: true, draft })
    const svg = wrapper.get('svg')
    await wrapper
      .get('.editor-crop-layer__border')
      .trigger('pointerdown', { clientX: 100, clientY: 50, pointerId: 1 })
    await svg.trigger('pointermove', { clientX: 130, clientY: 60, pointerId: 1 }) // +60, +20 image pixels
    await svg.trigger('pointermove', { clientX: 390, clientY: 60, pointerId: 1 })
    await svg.trigger('pointerup', { pointerId: 1 })
    await svg.trigger('pointermove', { clientX: 0, clientY: 0, pointerId: 1 }) // released: nothing
    expect(wrapper.emitted('update:draft')).toEqual([
      [{ x: 160, y: 70, width: 300, height: 200 }],
      [{ x: 500, y: 70, width: 300, height: 200 }],
    ])

    await wrapper
      .get('.editor-crop-layer__handle--w')
      .trigger('pointerdown', { clientX: 50, clientY: 75, pointerId: 1 })
    await svg.trigger('pointermove', { clientX: 390, clientY: 75, pointerId: 1 })
    expect(wrapper.emitted('update:draft')!.at(-1)).toEqual([
      { x: 384, y: 50, width: 16, height: 200 },
    ])
  })

  it.each(['pointercancel', 'lostpointercapture'])(
    'a drag ended by %s puts the frame back and then follows nothing',
    async (ending) => {
      const wrapper = layer({ active: true, draft })
      const svg = wrapper.get('svg')
      await wrapper
        .get('.editor-crop-layer__border')
        .trigger('pointerdown', { clientX: 100, clientY: 50, pointerId: 1 })
      await svg.trigger('pointermove', { clientX: 130, clientY: 60, pointerId: 1 })
      await svg.trigger(ending, { pointerId: 1 })
      await svg.trigger('pointermove', { clientX: 150, clientY: 80, pointerId: 1 })
      expect(wrapper.emitted('update:draft')).toEqual([
        [{ x: 160, y: 70, width: 300, height: 200 }],
        [draft],
      ])
    },
  )

  it('while not active it only draws, without handles that promise a drag', async () => {
    const wrapper = layer({ active: false, draft })
    expect(wrapper.classes()).not.toContain('editor-crop-layer--active')
    expect(wrapper.findAll('.editor-crop-layer__handle')).toHaveLength(0)
    await wrapper
      .get('.editor-crop-layer__border')
      .trigger('pointerdown', { clientX: 100, clientY: 50, pointerId: 1 })
    await wrapper.get('svg').trigger('pointermove', { clientX: 130, clientY: 60, pointerId: 1 })
    expect(wrapper.emitted('update:draft')).toBeUndefined()
  })
})
