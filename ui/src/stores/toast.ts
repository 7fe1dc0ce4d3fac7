import { defineStore } from 'pinia'
import { ref } from 'vue'

export type ToastVariant = 'info' | 'success' | 'warning' | 'error'

export interface Toast {
  title: string
  message: string
  variant: ToastVariant
  duration: number
  id: number
}

export const toastDurationMs = 4500

// One counter for the whole page: ids are never reused within a page load.
let nextToastId = 1

export const useToastStore = defineStore('toast', () => {
  const items = ref<Toast[]>([])

  function dismiss(id: number): void {
    items.value = items.value.filter((toast) => toast.id !== id)
  }

  function show(toast: Omit<Toast, 'id'>): number {
    const id = nextToastId++
    items.value.push({ ...toast, id })
    setTimeout(() => dismiss(id), toast.duration)
    return id
  }

  function notify(title: string, message: string, variant: ToastVariant = 'info'): number {
    return show({ title, message, variant, duration: toastDurationMs })
  }

  return { items, show, dismiss, notify }
})
