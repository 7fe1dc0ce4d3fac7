import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useToastStore } from './toast'
import { useNavigationStore, type ViewId } from './navigation'

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
})
afterEach(() => vi.useRealTimers())

describe('toast store', () => {
  it('numbers toasts one after another and removes each after 4,500 ms', () => {
    const toasts = useToastStore()
    const first = toasts.notify('A', 'a')
    const second = toasts.notify('B', 'b', 'error')
    expect(second).toBe(first + 1)
    expect(toasts.items.map((toast) => [toast.title, toast.variant, toast.duration])).toEqual([
      ['A', 'info', 4500],
      ['B', 'error', 4500],
    ])
    vi.advanceTimersByTime(4499)
    expect(toasts.items).toHaveLength(2)
    vi.advanceTimersByTime(1)
    expect(toasts.items).toHaveLength(0)
  })

  it('closing one early leaves the others on their own timers and a later dismiss finds nothing', () => {
    const toasts = useToastStore()
    const first = toasts.notify('A', 'a')
    vi.advanceTimersByTime(1000)
    const second = toasts.notify('B', 'b')
    toasts.dismiss(first)
    expect(toasts.items.map((toast) => toast.id)).toEqual([second])
    vi.advanceTimersByTime(3500) // the first toast's timer fires and removes nothing
    expect(toasts.items.map((toast) => toast.id)).toEqual([second])
    toasts.dismiss(9999)
    vi.advanceTimersByTime(1000)
    expect(toasts.items).toEqual([])
  })

  it('never reuses ids, even across store instances of one page', () => {
    const first = useToastStore().notify('A', 'a')
    setActivePinia(createPinia())
    expect(useToastStore().notify('B', 'b')).toBeGreaterThan(first)
  })
})

describe('navigation store', () => {
  it('starts on the editor and takes any view id unchecked', () => {
    const navigation = useNavigationStore()
    expect(navigation.activeView).toBe('editor')
    navigation.setView('nowhere' as ViewId)
    expect(navigation.activeView).toBe('nowhere')
  })
})
