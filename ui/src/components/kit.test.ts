import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { freshPage, mountWith } from '../testing/mountWith'
import { applyLocale } from '../i18n'
import AppShell from './AppShell.vue'
import UiSelect from './ui/UiSelect.vue'
import UiSwitch from './ui/UiSwitch.vue'
import UiTabs from './ui/UiTabs.vue'
import UiIconButton from './ui/UiIconButton.vue'
import UiButton from './ui/UiButton.vue'
import { windowActions } from '../windowActions'

afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
  applyLocale('ru')
})

const abc = [
  { value: 'a', label: 'A' },
  { value: 'b', label: 'B', disabled: true },
  { value: 'c', label: 'C' },
]

function selectHarness(props: Record<string, unknown>) {
  const { pinia } = freshPage()
  const chosen: unknown[] = []
  const wrapper = mountWith(UiSelect, pinia, {
    props: {
      modelValue: 'a',
      options: abc,
      ...props,
      'onUpdate:modelValue': (v: unknown) => chosen.push(v),
    } as never,
  })
  const trigger = wrapper.get('.ui-select__trigger')
  const activeLabel = () => wrapper.find('.ui-select__option--active').text()
  return { wrapper, trigger, chosen, activeLabel }
}

describe('UiSelect', () => {
  it('steps over disabled options and wraps around', async () => {
    const { wrapper, trigger, activeLabel } = selectHarness({})
    await trigger.trigger('keydown', { key: 'Enter' })
    expect(activeLabel()).toBe('A')
    await trigger.trigger('keydown', { key: 'ArrowDown' })
    expect(activeLabel()).toBe('C')
    await trigger.trigger('keydown', { key: 'ArrowDown' })
    expect(activeLabel()).toBe('A')
    await trigger.trigger('keydown', { key: 'ArrowUp' })
    expect(activeLabel()).toBe('C')
    // the pointer rests on the disabled entry: up goes to the last, down to the first
    await wrapper.findAll('.ui-select__option')[1].trigger('pointermove')
    expect(activeLabel()).toBe('B')
    await trigger.trigger('keydown', { key: 'ArrowUp' })
    expect(activeLabel()).toBe('C')
    await wrapper.findAll('.ui-select__option')[1].trigger('pointermove')
    await trigger.trigger('keydown', { key: 'ArrowDown' })
    expect(activeLabel()).toBe('A')
  })

  it('chooses by keyboard and by click, also the current value, and never a disabled one', async () => {
    const { wrapper, trigger, chosen } = selectHarness({})
    await trigger.trigger('keydown', { key: 'ArrowDown' })
    await trigger.trigger('keydown', { key: 'Enter' })
    expect(chosen).toEqual(['c'])
    expect(wrapper.find('.ui-select__menu').exists()).toBe(false)
    await trigger.trigger('click')
    await wrapper.findAll('.ui-select__option')[1].trigger('click')
    expect(chosen).toEqual(['c'])
    expect(wrapper.find('.ui-select__menu').exists()).toBe(true)
    await wrapper.findAll('.ui-select__option')[0].trigger('click')
    expect(chosen).toEqual(['c', 'a'])
  })

  it('with every option disabled opens but chooses nothing', async () => {
    const { wrapper, trigger, chosen } = selectHarness({
      options: abc.map((o) => ({ ...o, disabled: true })),
    })
    await trigger.trigger('keydown', { key: 'ArrowDown' })
    expect(wrapper.find('.ui-select__menu').exists()).toBe(true)
    await trigger.trigger('keydown', { key: 'Enter' })
    expect(chosen).toEqual([])
    expect(wrapper.find('.ui-select__menu').exists()).toBe(true)
  })

  it('shows the first label when no option matches, with nothing selected', async () => {
    const { wrapper, trigger, activeLabel } = selectHarness({ modelValue: 'zzz' })
    expect(trigger.text()).toBe('A')
    expect(trigger.attributes('aria-label')).toBe('A')
    await trigger.trigger('click')
    expect(activeLabel()).toBe('A')
    expect(wrapper.findAll('.ui-select__option--selected')).toHaveLength(0)
    expect(wrapper.findAll('[aria-selected="true"]')).toHaveLength(0)
  })

  it('marks up the trigger and the list', async () => {
    const { wrapper, trigger } = selectHarness({ ariaLabel: 'Language' })
    expect(trigger.attributes()).toMatchObject({
      'aria-label': 'Language',
      'aria-haspopup': 'listbox',
      'aria-expanded': 'false',
    })
    await trigger.trigger('keydown', { key: ' ' })
    const menu = wrapper.get('.ui-select__menu')
    expect(menu.attributes('id')).toBe(trigger.attributes('aria-controls'))
    expect(menu.attributes('role')).toBe('listbox')
    expect(trigger.attributes('aria-expanded')).toBe('true')
    const options = wrapper.findAll('.ui-select__option')
    expect(options.map((o) => o.attributes('aria-disabled'))).toEqual([
      undefined,
      'true',
      undefined,
    ])
    expect(options.map((o) => o.attributes('aria-selected'))).toEqual(['true', 'false', 'false'])
    await trigger.trigger('keydown', { key: 'Escape' })
    expect(wrapper.find('.ui-select__menu').exists()).toBe(false)
  })

  it('closes on Tab, and on a pointer-down outside, and ignores other keys', async () => {
    const { wrapper, trigger } = selectHarness({})
    await trigger.trigger('keydown', { key: 'x' })
    expect(wrapper.find('.ui-select__menu').exists()).toBe(false)
    await trigger.trigger('keydown', { key: 'Enter' })
    await trigger.trigger('keydown', { key: 'Tab' })
    expect(wrapper.find('.ui-select__menu').exists()).toBe(false)
    await trigger.trigger('click')
    wrapper
      .get('.ui-select__option')
      .element.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    await wrapper.vm.$nextTick()
    expect(wrapper.find('.ui-select__menu').exists()).toBe(true)
    document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    await wrapper.vm.$nextTick()
    expect(wrapper.find('.ui-select__menu').exists()).toBe(false)
  })

  it('when disabled opens neither by click nor by key', async () => {
    const { wrapper, trigger } = selectHarness({ disabled: true })
    expect(trigger.attributes('disabled')).toBeDefined()
    expect(wrapper.classes()).toContain('ui-select--disabled')
    await trigger.trigger('keydown', { key: 'Enter' })
    await trigger.trigger('click')
    expect(wrapper.find('.ui-select__menu').exists()).toBe(false)
  })
})

describe('small controls', () => {
  it('UiSwitch emits the opposite and keeps showing its model', async () => {
    const { pinia } = freshPage()
    const emitted: boolean[] = []
    const wrapper = mountWith(UiSwitch, pinia, {
      props: {
        modelValue: true,
        label: 'Notify',
        'onUpdate:modelValue': (v: boolean) => emitted.push(v),
      } as never,
    })
    await wrapper.get('.ui-switch__control').trigger('click')
    expect(emitted).toEqual([false])
    expect(wrapper.get('[role="switch"]').attributes('aria-checked')).toBe('true')
    expect(wrapper.get('.ui-switch__control').classes()).toContain('ui-switch__control--on')
  })

  it('UiTabs emits the id of any clicked tab, the active one included', async () => {
    const { pinia } = freshPage()
    const emitted: string[] = []
    const wrapper = mountWith(UiTabs, pinia, {
      props: {
        modelValue: 'b',
        items: [
          { id: 'a', label: 'A' },
          { id: 'b', label: 'B' },
        ],
        'onUpdate:modelValue': (v: string) => emitted.push(v),
      } as never,
    })
    const items = wrapper.findAll('.ui-tabs__item')
    expect(items.map((i) => i.classes().includes('ui-tabs__item--active'))).toEqual([false, true])
    await items[1].trigger('click')
    await items[0].trigger('click')
    expect(emitted).toEqual(['b', 'a'])
  })

  it('UiIconButton passes clicks to the handler only while enabled', async () => {
    const { pinia } = freshPage()
    const onClick = vi.fn()
    const Holder = defineComponent({
      setup() {
        const disabled = ref(false)
        return () =>
          h('div', [
            h(UiIconButton, { label: 'Undo', disabled: disabled.value, onClick }, () =>
              h('svg', { class: 'glyph' }),
            ),
            h('button', { class: 'toggle', onClick: () => (disabled.value = !disabled.value) }),
          ])
      },
    })
    const wrapper = mountWith(Holder, pinia)
    await wrapper.get('.ui-icon-button').trigger('click')
    expect(onClick).toHaveBeenCalledTimes(1)
    expect(wrapper.get('.ui-tooltip__content').text()).toBe('Undo')
    expect(wrapper.get('.ui-icon-button').attributes('aria-label')).toBe('Undo')
    await wrapper.get('.toggle').trigger('click')
    wrapper.get('.glyph').element.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    wrapper.get('.ui-icon-button').element.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(onClick).toHaveBeenCalledTimes(1)
  })

  it('UiButton carries its variant', () => {
    const { pinia } = freshPage()
    const wrapper = mountWith(UiButton, pinia, {
      props: { variant: 'primary', disabled: true },
      slots: { default: 'Go' },
    })
    expect(wrapper.classes()).toEqual(['ui-button', 'ui-button--primary'])
    expect(wrapper.attributes('disabled')).toBeDefined()
  })
})

describe('AppShell', () => {
  it('calls the window operations of its buttons and drags only with the primary button', async () => {
    const { host, pinia } = freshPage()
    const wrapper = mountWith(AppShell, pinia)
    const buttons = wrapper.findAll('.app-shell__window-actions button')
    for (const button of buttons) await button.trigger('click')
    await wrapper.get('.app-shell__logo').trigger('pointerdown', { button: 2 })
    await wrapper.get('.app-shell__drag-spacer').trigger('pointerdown', { button: 1 })
    await wrapper.get('.app-shell__logo').trigger('pointerdown', { button: 0 })
    await wrapper.get('.app-shell__drag-spacer').trigger('pointerdown', { button: 0 })
    await Promise.resolve()
    expect(host.calls.map((c) => c.cmd)).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|hide',
      'plugin:window|start_dragging',
      'plugin:window|start_dragging',
    ])
  })

  it('labels the buttons in the page language and switches views by tab', async () => {
    const { pinia } = freshPage()
    applyLocale('en')
    const wrapper = mountWith(AppShell, pinia)
    await wrapper.vm.$nextTick()
    const labels = wrapper
      .findAll('.app-shell__window-actions button')
      .map((b) => [b.attributes('aria-label'), b.text()])
    expect(labels).toEqual([
      ['Minimize', '—'],
      ['Maximize or restore', '□'],
      ['Hide window', '×'],
    ])
    expect(wrapper.get('.app-shell__window-actions').attributes('aria-label')).toBe(
      'Window controls',
    )
    expect(wrapper.findAll('.ui-tabs__item').map((b) => b.text())).toEqual([
      'Editor',
      'History',
      'Settings',
    ])
    await wrapper.findAll('.ui-tabs__item')[2].trigger('click')
    expect(wrapper.get('.ui-tabs__item--active').text()).toBe('Settings')
  })
})

describe('windowActions', () => {
  it.each([
    ['minimize', '[Tessivar Window] minimize failed'],
    ['toggleMaximize', '[Tessivar Window] toggle maximize failed'],
    ['hide', '[Tessivar Window] hide failed'],
    ['startDragging', '[Tessivar Window] start dragging failed'],
  ] as const)('%s reports a refusal on the console only', async (operation, line) => {
    const { host } = freshPage()
    for (const name of ['minimize', 'toggle_maximize', 'hide', 'start_dragging'])
      host.answer(`plugin:window|${name}`, { reject: 'not allowed' })
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    await expect(windowActions[operation]()).resolves.toBeUndefined()
    expect(error).toHaveBeenCalledWith(line, 'not allowed')
  })
})
