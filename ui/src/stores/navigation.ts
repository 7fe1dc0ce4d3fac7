import { defineStore } from 'pinia'
import { ref } from 'vue'

export type ViewId = 'editor' | 'history' | 'settings'

export const useNavigationStore = defineStore('navigation', () => {
  const activeView = ref<string>('editor')
  function setView(view: string): void {
    activeView.value = view
  }
  return { activeView, setView }
})
