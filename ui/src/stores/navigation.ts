import { defineStore } from 'pinia'
import { ref } from 'vue'

/** The main window's views, one tab each. */
export type ViewId = 'editor' | 'history' | 'settings'

/** The Settings view's sections, in sidebar order. */
export type SettingsSectionId = 'general' | 'capture' | 'hotkeys' | 'storage' | 'account' | 'help'

export const useNavigationStore = defineStore('navigation', () => {
  const activeView = ref<ViewId>('editor')
  // Stored as given: the page shows Settings for any id it does not know.
  function setView(view: ViewId): void {
    activeView.value = view
  }
  return { activeView, setView }
})
