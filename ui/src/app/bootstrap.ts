// Page start-up: pick the mode, load the settings before mounting (not in the frame mode),
// and in the main window wire the back end's events at once.
import { createApp, type App as VueApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { i18n } from '../i18n'
import { hasVideoFrameKey, isSecondaryMode, pageMode } from '../pageMode'
import { useCaptureStore } from '../stores/capture'
import { useHotkeysStore } from '../stores/hotkeys'
import { useNavigationStore } from '../stores/navigation'
import { useSettingsStore } from '../stores/settings'
import { useToastStore } from '../stores/toast'
import { wireMainWindowEvents } from '../wiring/mainWindowEvents'

export interface StartedPage {
  app: VueApp
  bootstrapped: Promise<void>
  wired: Promise<void> | null
}

export function startPage(search: string, target: string | Element = '#app'): StartedPage {
  const mode = pageMode(search)
  const pinia = createPinia()
  const app = createApp(App).use(pinia).use(i18n)

  async function loadSettings(): Promise<void> {
    try {
      await useSettingsStore(pinia).load()
    } catch (error) {
      console.error('[Kestrova Settings] initialization failed', error)
    }
  }

  async function bootstrapPage(): Promise<void> {
    if (!isSecondaryMode(mode) || !hasVideoFrameKey(search)) await loadSettings()
    app.mount(target)
  }

  const bootstrapped = bootstrapPage()
  let wired: Promise<void> | null = null
  if (mode === 'main') {
    wired = wireMainWindowEvents(
      useToastStore(pinia),
      useHotkeysStore(pinia),
      useCaptureStore(pinia),
      useNavigationStore(pinia),
    ).catch((error) => console.error('[Kestrova Native] event initialization failed', error))
  }
  return { app, bootstrapped, wired }
}
