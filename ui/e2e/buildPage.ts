import { build } from 'vite'
import { fileURLToPath } from 'node:url'

/** Builds the page into `outDir`; each browser suite has its own, so they can run at once. */
export async function buildPage(outDir: string): Promise<void> {
  await build({
    root: fileURLToPath(new URL('..', import.meta.url)),
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true },
  })
}
