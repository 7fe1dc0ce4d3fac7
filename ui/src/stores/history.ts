import { defineStore } from 'pinia'
import { ref } from 'vue'

export const useHistoryStore = defineStore('history', () => {
  // Fraction 0..1 of each upload in flight, by capture id, as last reported.
  const progress = ref<Record<string, number>>({})

  function setProgress(id: string, sent: number, total: number): void {
    if (total > 0) progress.value[id] = Math.min(1, sent / total)
  }

  return { progress, setProgress }
})
