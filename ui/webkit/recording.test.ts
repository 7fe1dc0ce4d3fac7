import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startWebKit, type WebKitPage } from './driver'

let page: WebKitPage
beforeAll(async () => {
  page = await startWebKit({ width: 400, height: 200 })
})
afterAll(async () => page?.close())

async function centreOf(selector: string): Promise<{ x: number; y: number }> {
  return page.run(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }',
    selector,
  )
}

async function pressAndMove(selector: string): Promise<void> {
  const at = await centreOf(selector)
  await page.pointer([
    { type: 'pointerMove', x: at.x, y: at.y, origin: 'viewport' },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', x: at.x + 3, y: at.y + 2, origin: 'viewport', duration: 50 },
    { type: 'pointerUp', button: 0 },
  ])
}

const windowCalls = async () =>
  (await page.calls()).filter((c) => c.cmd.startsWith('plugin:window|')).map((c) => c.cmd)

describe('the recording bar in WebKitGTK', () => {
  it('a press and move on the time starts a drag; one on Stop stops the recording and drags nothing', async () => {
    page.hostOptions = {
      windowLabel: 'video-bar',
      answers: {
        get_capture_settings_command: { resolve: { locale: 'en' } },
        video_status_command: { resolve: { recording: true, startedAtMs: Date.now() } },
      },
    }
    await page.open('?video-bar=1')
    await page.waitFor(
      "/^\\d+:\\d\\d$/.test(document.querySelector('.video-bar__time')?.textContent ?? '')",
    )
    await pressAndMove('.video-bar__time')
    expect(await windowCalls()).toEqual(['plugin:window|start_dragging'])
    await pressAndMove('.video-bar__stop')
    await page.waitFor("window.__fakeHost.calls.some((c) => c.cmd === 'stop_video_command')")
    expect(await windowCalls()).toEqual(['plugin:window|start_dragging'])
    expect(await page.run('return document.querySelector(".video-bar__stop").disabled')).toBe(true)
  })
})
