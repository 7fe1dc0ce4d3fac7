// Builds the page once for the browser suites into e2e/.dist, apart from the program's dist/.
import { build } from 'vite'
import { fileURLToPath } from 'node:url'

export default async function setup(): Promise<void> {
  const root = fileURLToPath(new URL('..', import.meta.url))
  await build({
    root,
    logLevel: 'warn',
    build: { outDir: fileURLToPath(new URL('./.dist', import.meta.url)), emptyOutDir: true },
  })
}
