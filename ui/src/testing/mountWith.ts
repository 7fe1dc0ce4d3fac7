// Mounting helpers for component tests in happy-dom: a fresh store registry, the page's
// translation instance and a fake host installed as the page runtime.
import { mount, type ComponentMountingOptions } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import type { Component } from 'vue'
import { i18n } from '../i18n'
import { FakeHost, type FakeHostOptions } from './fakeHost'

export function freshPage(options: FakeHostOptions = {}): { host: FakeHost; pinia: Pinia } {
  const host = new FakeHost(options).install(window as never)
  const pinia = createPinia()
  setActivePinia(pinia)
  return { host, pinia }
}

export function mountWith<C extends Component>(
  component: C,
  pinia: Pinia,
  options: ComponentMountingOptions<C> = {},
) {
  return mount(component, {
    ...options,
    attachTo: document.body,
    global: { plugins: [pinia, i18n], ...(options.global ?? {}) },
  } as ComponentMountingOptions<C>)
}

/** Lets queued promise callbacks run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise<void>((resolve) => setTimeout(resolve, 0))
}
