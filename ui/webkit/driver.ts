// The built page in WebKitGTK itself (MiniBrowser driven by WebKitWebDriver, under the X
// server of the test run), with the fake host injected by the page server into the document.
import { execFile, spawn, type ChildProcess } from 'node:child_process'
import { createServer, type Server } from 'node:http'
import { readFile } from 'node:fs/promises'
import { extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'
import { inflateSync } from 'node:zlib'
import { build } from 'esbuild'
import type { FakeCall, FakeHostOptions } from '../src/testing/fakeHost'

const distDir = fileURLToPath(new URL('./.dist', import.meta.url))
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'
const types: Record<string, string> = {
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
}

async function fakeHostScript(): Promise<string> {
  const result = await build({
    entryPoints: [fileURLToPath(new URL('../src/testing/browserHost.ts', import.meta.url))],
    bundle: true,
    format: 'iife',
    write: false,
    target: 'es2020',
  })
  return result.outputFiles[0].text
}

// Stands in for the shell's asset scheme: asset://localhost/<path> → /asset/<path> here.
const assetShim = `(() => {
  const base = location.origin
  const rewrite = (v) => String(v).startsWith('asset://localhost/') ? base + '/asset/' + String(v).slice(18) : v
  const d = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src')
  Object.defineProperty(HTMLImageElement.prototype, 'src', { ...d, set(v) { d.set.call(this, rewrite(v)) } })
  const setAttribute = Element.prototype.setAttribute
  Element.prototype.setAttribute = function (n, v) { setAttribute.call(this, n, n === 'src' ? rewrite(v) : v) }
})()`

export interface WebKitPage {
  hostOptions: FakeHostOptions
  assets: Map<string, Buffer>
  open(query: string): Promise<void>
  run<T>(script: string, ...args: unknown[]): Promise<T>
  waitFor(script: string, timeoutMs?: number): Promise<void>
  pointer(steps: Array<Record<string, unknown>>): Promise<void>
  keys(...values: string[]): Promise<void>
  /** Types the text into the focused element, one key at a time. */
  type(text: string): Promise<void>
  /** A left click in the middle of the first element the selector finds. */
  click(selector: string): Promise<void>
  /** Presses the keys together: each goes down in order and up in reverse. */
  chord(...values: string[]): Promise<void>
  xdotoolKeys(...chords: string[]): Promise<void>
  screenshot(): Promise<Buffer>
  /** Waits until the page has drawn two more frames. */
  drawn(): Promise<void>
  /**
   * A screenshot once what changed last is on screen: the browser window's snapshot can lag
   * behind the page's own frames, longest for elements with transitions.
   */
  settledScreenshot(): Promise<Buffer>
  /**
   * Resizes the browser window so that the page's viewport is `width` × `height`. Under a bare
   * X server the window loses the keyboard focus with it, so focus checks come before any resize.
   */
  resizeViewport(width: number, height: number): Promise<void>
  calls(cmd?: string): Promise<FakeCall[]>
  close(): Promise<void>
}

export const Key = {
  Escape: '\uE00C',
  Enter: '\uE007',
  ArrowUp: '\uE013',
  ArrowDown: '\uE015',
  Tab: '\uE004',
  Shift: '\uE008',
  Control: '\uE009',
}

async function freePort(): Promise<number> {
  const probe = createServer()
  await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve))
  const address = probe.address()
  await new Promise<void>((resolve) => probe.close(() => resolve()))
  return typeof address === 'object' && address ? address.port : 0
}

export async function startWebKit(size = { width: 1000, height: 700 }): Promise<WebKitPage> {
  const script = await fakeHostScript()
  const assets = new Map<string, Buffer>()
  const state = { hostOptions: {} as FakeHostOptions }
  const server: Server = createServer(async (request, response) => {
    const url = new URL(request.url ?? '/', 'http://localhost')
    if (url.pathname === '/fake-host.js') {
      const options = `window.__FAKE_HOST_OPTIONS__ = ${JSON.stringify(state.hostOptions)};\n`
      return response
        .writeHead(200, { 'content-type': types['.js'] })
        .end(options + assetShim + ';\n' + script)
    }
    if (url.pathname.startsWith('/asset/')) {
      const body = assets.get(decodeURIComponent(url.pathname.slice('/asset/'.length)))
      return body
        ? response.writeHead(200, { 'content-type': 'image/png' }).end(body)
        : response.writeHead(404).end()
    }
    const path = normalize(url.pathname)
    if (path !== '/index.html' && path !== '/') {
      try {
        const body = await readFile(join(distDir, path))
        return response
          .writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' })
          .end(body)
      } catch {
        return response.writeHead(404).end()
      }
    }
    const page = (await readFile(join(distDir, 'index.html'), 'utf8')).replace(
      '<head>',
      '<head><script src="/fake-host.js"></script>',
    )
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page)
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const address = server.address()
  const base = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`

  const port = await freePort()
  const driver: ChildProcess = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' })
  const endpoint = `http://127.0.0.1:${port}`
  async function request<T>(method: string, path: string, body?: unknown): Promise<T> {
    const answer = await fetch(endpoint + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const json = (await answer.json()) as { value: T & { error?: string; message?: string } }
    if (!answer.ok)
      throw new Error(`${method} ${path}: ${json.value?.error} ${json.value?.message}`)
    return json.value
  }
  for (let attempt = 0; ; attempt++) {
    try {
      await fetch(endpoint + '/status')
      break
    } catch (error) {
      if (attempt > 100) throw error
      await new Promise((r) => setTimeout(r, 100))
    }
  }
  const session = await request<{ sessionId: string }>('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': {
          binary: miniBrowser,
          args: ['--automation', `--geometry=${size.width}x${size.height}`],
        },
      },
    },
  })
  const at = (path: string) => `/session/${session.sessionId}${path}`
  const run = <T>(body: string, ...args: unknown[]) =>
    request<T>('POST', at('/execute/sync'), { script: body, args })

  const page: WebKitPage = {
    get hostOptions() {
      return state.hostOptions
    },
    set hostOptions(options) {
      state.hostOptions = options
    },
    assets,
    async open(query) {
      await request('POST', at('/url'), { url: `${base}/index.html${query}` })
    },
    run,
    async waitFor(condition, timeoutMs = 10000) {
      const deadline = Date.now() + timeoutMs
      while (!(await run<boolean>(`return Boolean(${condition})`))) {
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${condition}`)
        await new Promise((r) => setTimeout(r, 50))
      }
    },
    async pointer(steps) {
      await request('POST', at('/actions'), {
        actions: [
          { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps },
        ],
      })
      await request('DELETE', at('/actions'))
    },
    async keys(...values) {
      const actions = values.flatMap((value) => [
        { type: 'keyDown', value },
        { type: 'keyUp', value },
      ])
      await request('POST', at('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] })
    },
    async type(text) {
      await page.keys(...Array.from(text))
    },
    async click(selector) {
      const at = await run<{ x: number; y: number }>(
        'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }',
        selector,
      )
      await page.pointer([
        { type: 'pointerMove', x: at.x, y: at.y, origin: 'viewport' },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ])
    },
    async chord(...values) {
      const actions = [
        ...values.map((value) => ({ type: 'keyDown', value })),
        ...[...values].reverse().map((value) => ({ type: 'keyUp', value })),
      ]
      await request('POST', at('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] })
    },
    // Real key presses through the X server into the browser window, as a keyboard makes them:
    // WebKitGTK then reports the keys the way it does in the program (Super as "OSLeft").
    async xdotoolKeys(...chords) {
      const args = [
        'search',
        '--sync',
        '--onlyvisible',
        '--class',
        'MiniBrowser',
        'windowfocus',
        '--sync',
        'key',
        '--delay',
        '40',
        ...chords,
      ]
      await new Promise<void>((resolve, reject) =>
        execFile('xdotool', args, (error) => (error ? reject(error) : resolve())),
      )
    },
    async screenshot() {
      return Buffer.from(await request<string>('GET', at('/screenshot')), 'base64')
    },
    async resizeViewport(width, height) {
      // The window's frame and toolbars take part of its size; measure them and add them on.
      const rect = await request<{ width: number; height: number }>('GET', at('/window/rect'))
      const inner = await run<{ width: number; height: number }>(
        'return { width: innerWidth, height: innerHeight }',
      )
      await request('POST', at('/window/rect'), {
        width: width + rect.width - inner.width,
        height: height + rect.height - inner.height,
      })
      await page.waitFor(`innerWidth === ${width} && innerHeight === ${height}`)
      await page.drawn()
    },
    async settledScreenshot() {
      await page.drawn()
      await new Promise((r) => setTimeout(r, 500))
      return page.screenshot()
    },
    async drawn() {
      await run(
        'window.__drawn = false; requestAnimationFrame(() => requestAnimationFrame(() => { window.__drawn = true }))',
      )
      await page.waitFor('window.__drawn')
    },
    async calls(cmd) {
      const all = await run<FakeCall[]>(
        'return window.__fakeHost.calls.map(({ cmd, args }) => ({ cmd, args }))',
      )
      return cmd ? all.filter((call) => call.cmd === cmd) : all
    },
    async close() {
      await request('DELETE', at('')).catch(() => undefined)
      driver.kill()
      await new Promise<void>((resolve) => server.close(() => resolve()))
    },
  }
  return page
}

export interface DecodedPng {
  width: number
  height: number
  /** RGBA, 8 bits a channel, rows top to bottom. */
  pixels: Buffer
}

/** Decodes the 8-bit RGB or RGBA, non-interlaced PNG files that WebDriver screenshots are. */
export function decodePng(file: Buffer): DecodedPng {
  let offset = 8
  let width = 0
  let height = 0
  let channels = 0
  const data: Buffer[] = []
  while (offset < file.length) {
    const length = file.readUInt32BE(offset)
    const type = file.toString('latin1', offset + 4, offset + 8)
    const body = file.subarray(offset + 8, offset + 8 + length)
    if (type === 'IHDR') {
      width = body.readUInt32BE(0)
      height = body.readUInt32BE(4)
      if (body[8] !== 8 || (body[9] !== 2 && body[9] !== 6) || body[12] !== 0)
        throw new Error('unsupported PNG')
      channels = body[9] === 6 ? 4 : 3
    } else if (type === 'IDAT') {
      data.push(body)
    }
    offset += 12 + length
  }
  const raw = inflateSync(Buffer.concat(data))
  const stride = width * channels
  const rows = Buffer.alloc(stride * height)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? rows[y * stride + i - channels] : 0
      const up = y > 0 ? rows[(y - 1) * stride + i] : 0
      const upLeft = y > 0 && i >= channels ? rows[(y - 1) * stride + i - channels] : 0
      const paeth = () => {
        const p = left + up - upLeft
        const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)]
        return a <= b && a <= c ? left : b <= c ? up : upLeft
      }
      const predictor = [0, left, up, (left + up) >> 1, 0][filter] ?? 0
      rows[y * stride + i] = (line[i] + (filter === 4 ? paeth() : predictor)) & 0xff
    }
  }
  const pixels = Buffer.alloc(width * height * 4)
  for (let p = 0; p < width * height; p++) {
    rows.copy(pixels, p * 4, p * channels, p * channels + 3)
    pixels[p * 4 + 3] = channels === 4 ? rows[p * channels + 3] : 255
  }
  return { width, height, pixels }
}

/** The colour of one pixel as "#RRGGBB". */
export function pixelColor(image: DecodedPng, x: number, y: number): string {
  const at = (Math.round(y) * image.width + Math.round(x)) * 4
  return (
    '#' +
    [0, 1, 2]
      .map((c) => image.pixels[at + c].toString(16).padStart(2, '0'))
      .join('')
      .toUpperCase()
  )
}

/** The page's own editor store, reached through the mounted app as the devtools reach it. */
export const editorStore =
  "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('editor')"

/**
 * Starts WebKit on the main page with `png` served at `filePath`, hands the page a 600 × 400
 * capture of it through "kestrova://capture-completed" and waits until the editor shows it.
 */
export async function openEditorOn(
  filePath: string,
  png: Buffer,
  settings: Record<string, unknown> = {},
): Promise<WebKitPage> {
  const page = await startWebKit()
  page.assets.set(filePath, png)
  page.hostOptions = {
    answers: {
      get_capture_settings_command: { resolve: { locale: 'en', ...settings } },
      get_hotkey_statuses: { resolve: [] },
    },
  }
  await page.open('')
  await page.waitFor("window.__fakeHost.listened.includes('kestrova://capture-completed')")
  await page.run(
    `window.__fakeHost.emit('kestrova://capture-completed', {
      id: 'capture-20260101-120000-000', filePath: ${JSON.stringify(filePath)}, width: 600, height: 400, scaleFactor: 1,
      monitorId: 'Primary monitor@0,0', createdAt: '2026-01-01T12:00:00+00:00', afterAction: 'open-editor' })`,
  )
  await page.waitFor(
    "document.querySelector('.editor-viewport-scene img')?.complete && document.querySelector('.editor-interaction')?.getBoundingClientRect().width > 0",
  )
  return page
}
