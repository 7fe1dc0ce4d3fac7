// Serves the built page on loopback and opens it in Debian's Chromium with a fake host in
// place of the shell's runtime. Files under /asset/ stand in for the shell's asset scheme.
import { createServer, type Server } from 'node:http'
import { mkdtemp, readFile, rm, mkdir, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'
import { deflateSync, crc32 } from 'node:zlib'
import { build } from 'esbuild'
import { chromium, type BrowserContext, type Page } from 'playwright-core'
import type { useAnnotationStore } from '../src/editor/editorStore'
import type { FakeHostOptions, FakeCall } from '../src/testing/fakeHost'

const distDir = fileURLToPath(new URL('./.dist', import.meta.url))
export const artifactsDir =
  process.env.KESTROVA_PAGE_ARTIFACTS ?? fileURLToPath(new URL('./.artifacts', import.meta.url))

const types: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
}

let hostScript: Promise<string> | undefined
function fakeHostScript(): Promise<string> {
  hostScript ??= build({
    entryPoints: [fileURLToPath(new URL('../src/testing/browserHost.ts', import.meta.url))],
    bundle: true,
    format: 'iife',
    write: false,
    target: 'es2022',
  }).then((result) => result.outputFiles[0].text)
  return hostScript
}

/** The editor's store as the suites drive it inside the page. */
export type PageEditorStore = ReturnType<typeof useAnnotationStore>

declare global {
  interface Window {
    __editor?: () => PageEditorStore
  }
}

/** The mounted app's element as the devtools reach it: Pinia's stores by id. */
export interface MountedApp {
  __vue_app__: { config: { globalProperties: { $pinia: { _s: Map<string, unknown> } } } }
}

export interface Harness {
  baseUrl: string
  assets: Map<string, { body: Buffer; delayMs?: number }>
  close(): Promise<void>
  open(query: string, options?: OpenOptions): Promise<Page>
}

export interface OpenOptions {
  host?: FakeHostOptions
  viewport?: { width: number; height: number }
}

export async function startHarness(): Promise<Harness> {
  const assets = new Map<string, { body: Buffer; delayMs?: number }>()
  const server: Server = createServer(async (request, response) => {
    const url = new URL(request.url ?? '/', 'http://localhost')
    if (url.pathname.startsWith('/asset/')) {
      const entry = assets.get(decodeURIComponent(url.pathname.slice('/asset/'.length)))
      if (!entry) return response.writeHead(404).end()
      if (entry.delayMs) await new Promise((r) => setTimeout(r, entry.delayMs))
      return response.writeHead(200, { 'content-type': 'image/png' }).end(entry.body)
    }
    const path = normalize(url.pathname === '/' ? '/index.html' : url.pathname)
    try {
      const body = await readFile(join(distDir, path))
      response
        .writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' })
        .end(body)
    } catch {
      response
        .writeHead(200, { 'content-type': types['.html'] })
        .end(await readFile(join(distDir, 'index.html')))
    }
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const address = server.address()
  const port = typeof address === 'object' && address ? address.port : 0
  const baseUrl = `http://127.0.0.1:${port}`
  const profile = await mkdtemp(join(tmpdir(), 'kestrova-chromium-'))
  const context: BrowserContext = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
  context.setDefaultTimeout(10000)
  const script = await fakeHostScript()

  return {
    baseUrl,
    assets,
    async open(query, options = {}) {
      const page = await context.newPage()
      await page.setViewportSize(options.viewport ?? { width: 1360, height: 880 })
      await page.addInitScript(
        ({ options: hostOptions, base }) => {
          window.__FAKE_HOST_OPTIONS__ = hostOptions
          // The shell's asset scheme is served here from the harness under /asset/.
          const rewrite = (value: string) =>
            value.startsWith('asset://localhost/')
              ? `${base}/asset/${value.slice('asset://localhost/'.length)}`
              : value
          const descriptor = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src')!
          Object.defineProperty(HTMLImageElement.prototype, 'src', {
            ...descriptor,
            set(value: string) {
              descriptor.set!.call(this, rewrite(String(value)))
            },
          })
          const setAttribute = Element.prototype.setAttribute
          Element.prototype.setAttribute = function (name: string, value: string) {
            setAttribute.call(this, name, name === 'src' ? rewrite(String(value)) : value)
          }
        },
        { options: options.host ?? {}, base: baseUrl },
      )
      await page.addInitScript({ content: script })
      page.on('pageerror', (error) => console.error('[page error]', error))
      // Not waiting for the document's load event: it would also wait for the frozen picture.
      await page.goto(`${baseUrl}/index.html${query}`, { waitUntil: 'commit' })
      return page
    },
    async close() {
      await context.close()
      await new Promise<void>((resolve) => server.close(() => resolve()))
      await rm(profile, { recursive: true, force: true })
    },
  }
}

export async function calls(page: Page, cmd?: string): Promise<FakeCall[]> {
  // Bodies stay in the page: read one with rawBody.
  const all = await page.evaluate(() =>
    window.__fakeHost!.calls.map(({ cmd, args }) => ({ cmd, args })),
  )
  return cmd ? all.filter((call) => call.cmd === cmd) : all
}

export async function emit(page: Page, event: string, payload: unknown = null): Promise<void> {
  await page.evaluate(([name, body]) => window.__fakeHost!.emit(name as string, body), [
    event,
    payload,
  ] as const)
}

export async function answer(
  page: Page,
  cmd: string,
  value: { resolve: unknown } | { reject: unknown } | { pending: true },
) {
  await page.evaluate(([name, body]) => window.__fakeHost!.answer(name as string, body as never), [
    cmd,
    value,
  ] as const)
}

export async function saveArtifact(name: string, body: Buffer): Promise<void> {
  await mkdir(artifactsDir, { recursive: true })
  await writeFile(join(artifactsDir, name), body)
}

/** A small PNG of one colour, for frozen pictures and the like. */
export function solidPng(width: number, height: number, rgb: [number, number, number]): Buffer {
  return patternPng(width, height, () => rgb)
}

/** An opaque PNG whose pixel (x, y) has the colour `at(x, y)`. */
export function patternPng(
  width: number,
  height: number,
  at: (x: number, y: number) => [number, number, number],
): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data])
    const length = Buffer.alloc(4)
    length.writeUInt32BE(data.length)
    const crc = Buffer.alloc(4)
    crc.writeUInt32BE(crc32(body))
    return Buffer.concat([length, body, crc])
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header[8] = 8
  header[9] = 2
  const raw = Buffer.alloc((width * 3 + 1) * height)
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) raw.set(at(x, y), y * (width * 3 + 1) + 1 + x * 3)
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

export async function settleCall(
  page: Page,
  cmd: string,
  outcome: { resolve: unknown } | { reject: unknown },
) {
  await page.evaluate(([name, body]) => window.__fakeHost!.settle(name as string, body as never), [
    cmd,
    outcome,
  ] as const)
}

/** Waits until the fake host has seen `count` calls of `cmd`. */
export async function waitForCalls(page: Page, cmd: string, count = 1): Promise<FakeCall[]> {
  await page.waitForFunction(
    ([name, n]) => window.__fakeHost!.calls.filter((c) => c.cmd === name).length >= (n as number),
    [cmd, count] as const,
  )
  return calls(page, cmd)
}

/** The body of the `index`-th raw-body call of `cmd` the fake host recorded, read out of the page. */
export async function rawBody(page: Page, cmd: string, index = 0): Promise<Buffer> {
  const encoded = await page.evaluate(
    ([name, n]) => {
      const body = window.__fakeHost!.calls.filter((c) => c.cmd === name)[n as number]?.body
      if (!body) return null
      const bytes = new Uint8Array(body)
      let text = ''
      for (let i = 0; i < bytes.length; i += 0x8000)
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
      return btoa(text)
    },
    [cmd, index] as const,
  )
  if (encoded === null) throw new Error(`no body recorded for call ${index} of ${cmd}`)
  return Buffer.from(encoded, 'base64')
}
