import { fileURLToPath } from 'node:url'
import { buildPage } from '../e2e/buildPage'

export default async function setup(): Promise<void> {
  await buildPage(fileURLToPath(new URL('./.dist', import.meta.url)))
}
