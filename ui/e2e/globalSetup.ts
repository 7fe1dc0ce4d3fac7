// Builds the page once for the Chromium suites into e2e/.dist, apart from the program's dist/.
import { fileURLToPath } from 'node:url'
import { buildPage } from './buildPage'

export default async function setup(): Promise<void> {
  await buildPage(fileURLToPath(new URL('./.dist', import.meta.url)))
}
