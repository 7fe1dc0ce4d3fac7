import { defineStore } from 'pinia'
import { shallowRef } from 'vue'

export interface CaptureRecord {
  id: string
  filePath: string
  width: number
  height: number
  scaleFactor: number
  monitorId: string
  createdAt: string
  afterAction: string
}

export const useCaptureStore = defineStore('capture', () => {
  const currentCapture = shallowRef<CaptureRecord | null>(null)
  function setCurrentCapture(capture: CaptureRecord): void {
    currentCapture.value = capture
  }
  function clearCurrentCapture(): void {
    currentCapture.value = null
  }
  return { currentCapture, setCurrentCapture, clearCurrentCapture }
})
