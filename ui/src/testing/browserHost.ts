// Installs a FakeHost as window.__KESTROVA__ inside a real browser page. The test harness
// puts the options in window.__FAKE_HOST_OPTIONS__ before this script runs.
import { FakeHost, type FakeHostOptions } from './fakeHost'

declare global {
  interface Window {
    __FAKE_HOST_OPTIONS__?: FakeHostOptions
    __fakeHost?: FakeHost
  }
}

window.__fakeHost = new FakeHost(window.__FAKE_HOST_OPTIONS__ ?? {}).install(window as never)
