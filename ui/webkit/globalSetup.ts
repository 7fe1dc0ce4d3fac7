import { fileURLToPath } from 'node:url'
import { buildPage } from '../e2e/buildPage'
import { startPrivateDisplay } from './privateDisplay'

// The suite's browser, xdotool and xclip all open the display DISPLAY names: the workers that
// run the test files are started after this and take it from here.
export default async function setup(): Promise<() => Promise<void>> {
  const [display] = await Promise.all([
    startPrivateDisplay(),
    buildPage(fileURLToPath(new URL('./.dist', import.meta.url))),
  ])
  process.env.DISPLAY = display.name
  return () => display.stop()
}
