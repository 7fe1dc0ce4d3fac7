import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import type { Annotation } from '../src/editor/model'
import {
  emit,
  saveArtifact,
  solidPng,
  startHarness,
  type Harness,
  type MountedApp,
  type PageEditorStore,
} from './harness'
import { noTransitions } from './pageChecks'

let harness: Harness
beforeAll(async () => {
  harness = await startHarness()
  harness.assets.set('/data/captures/shot.png', { body: solidPng(800, 600, [52, 96, 140]) })
  harness.assets.set('/data/captures/large.png', { body: solidPng(1600, 1200, [96, 52, 140]) })
})
afterAll(async () => harness?.close())

interface EditorState {
  annotations: Annotation[]
  past: number
  future: number
  selectedId: string | null
  tool: string
  cropRect: unknown
}

/** The main page on the editor with a capture of `width` × `height` from `file`. */
async function openEditor(
  viewport = { width: 1360, height: 880 },
  capture = { file: '/data/captures/shot.png', width: 800, height: 600 },
): Promise<Page> {
  const page = await harness.open('', {
    viewport,
    host: {
      answers: {
        get_capture_settings_command: { resolve: { locale: 'en' } },
        get_hotkey_statuses: { resolve: [] },
      },
    },
  })
  await page.locator('.editor-view').waitFor()
  await page.waitForFunction(() =>
    window.__fakeHost!.listened.includes('kestrova://capture-completed'),
  )
  await emit(page, 'kestrova://capture-completed', {
    id: 'capture-20260101-120000-000',
    filePath: capture.file,
    width: capture.width,
    height: capture.height,
    scaleFactor: 1,
    monitorId: 'Primary monitor@0,0',
    createdAt: '2026-01-01T12:00:00+00:00',
    afterAction: 'open-editor',
  })
  await page.waitForFunction(() => {
    const image = document.querySelector<HTMLImageElement>('.editor-viewport-scene img')
    return (
      image?.complete &&
      image.naturalWidth > 0 &&
      document.querySelector('.editor-document')!.getBoundingClientRect().width > 0
    )
  })
  // The page's own store, reached through the mounted app as the devtools reach it.
  await page.evaluate(() => {
    const stores = (document.querySelector('#app') as unknown as MountedApp).__vue_app__.config
      .globalProperties.$pinia._s
    window.__editor = () => stores.get('editor') as PageEditorStore
  })
  return page
}

async function state(page: Page): Promise<EditorState> {
  return page.evaluate(() => {
    const editor = window.__editor!()
    return JSON.parse(
      JSON.stringify({
        annotations: editor.document?.annotations ?? [],
        past: editor.past.length,
        future: editor.future.length,
        selectedId: editor.selectedId,
        tool: editor.tool,
        cropRect: editor.document?.cropRect ?? null,
      }),
    )
  })
}

async function chooseTool(page: Page, label: string): Promise<void> {
  await page.locator(`.editor-toolbar__tools button[aria-label="${label}"]`).click()
}

/** The surface's corner on screen: image point (x, y) at scale s lies at corner + (x, y) × s. */
async function surfaceCorner(page: Page): Promise<{ x: number; y: number }> {
  const box = (await page.locator('.editor-interaction').boundingBox())!
  return { x: box.x, y: box.y }
}

/** A press at `from`, moves to `to` and a release there, in image pixels at scale 1. */
async function drag(
  page: Page,
  from: [number, number],
  to: [number, number] = from,
  steps = 4,
): Promise<void> {
  const corner = await surfaceCorner(page)
  await page.mouse.move(corner.x + from[0], corner.y + from[1])
  await page.mouse.down()
  if (to[0] !== from[0] || to[1] !== from[1])
    await page.mouse.move(corner.x + to[0], corner.y + to[1], { steps })
  await page.mouse.up()
}

describe('the editor in Chromium', () => {
  it('fits the capture into a smaller window and shows it at its own size in a larger one', async () => {
    const small = await openEditor({ width: 700, height: 560 })
    const fitted = await small.evaluate(() => {
      const box = document.querySelector('.editor-document')!.getBoundingClientRect()
      const area = document.querySelector('.editor-canvas')!.getBoundingClientRect()
      return {
        width: box.width,
        height: box.height,
        areaWidth: area.width,
        areaHeight: area.height,
      }
    })
    const scale = Math.min(1, (fitted.areaWidth - 96) / 800, (fitted.areaHeight - 96) / 600)
    expect(scale).toBeLessThan(1)
    // within the box's 1-pixel border
    expect(fitted.width - 2).toBeCloseTo(800 * scale, 1)
    expect(fitted.height - 2).toBeCloseTo(600 * scale, 1)
    await saveArtifact('editor-fitted-small.png', await small.screenshot())
    await small.close()

    const large = await openEditor({ width: 1360, height: 880 })
    const box = (await large.locator('.editor-document').boundingBox())!
    expect([box.width, box.height]).toEqual([802, 602]) // its own size within the 1-pixel border
    await large.close()
  })

  it('with a crop applied the select tool shows only the crop, the footer its size and no handles; the crop tool shows all again', async () => {
    const page = await openEditor()
    await chooseTool(page, 'Crop')
    await drag(page, [100, 50], [400, 250])
    await page.getByRole('button', { name: 'Apply crop' }).click()
    expect((await state(page)).cropRect).toEqual({ x: 100, y: 50, width: 300, height: 200 })
    expect((await state(page)).tool).toBe('select')
    const box = (await page.locator('.editor-document').boundingBox())!
    expect([box.width, box.height]).toEqual([302, 202])
    const image = (await page.locator('.editor-viewport-scene img').boundingBox())!
    expect([image.x - box.x, image.y - box.y]).toEqual([1 - 100, 1 - 50])
    expect(await page.locator('.editor-footer__metadata').innerText()).toBe('300 × 200')
    expect(await page.locator('.editor-crop-layer__handle').count()).toBe(0)
    await saveArtifact('editor-cropped.png', await page.screenshot())
    await page.keyboard.press('KeyC')
    const whole = (await page.locator('.editor-document').boundingBox())!
    expect([whole.width, whole.height]).toEqual([802, 602])
    await page.close()
  })

  it("the active tool's icon takes the kit's active text colour", async () => {
    const page = await openEditor()
    await page.addStyleTag({ content: noTransitions })
    await chooseTool(page, 'Pen')
    expect(
      await page
        .locator('.editor-toolbar__tools .ui-icon-button--active')
        .evaluate((button) => getComputedStyle(button).color),
    ).toBe('rgb(174, 183, 255)')
    await page.close()
  })

  it('keeps toasts above the footer, so Copy and Save stay in reach', async () => {
    for (const viewport of [
      { width: 1360, height: 880 },
      { width: 420, height: 520 },
    ]) {
      const page = await openEditor(viewport)
      await page.evaluate(() => {
        const stores = (document.querySelector('#app') as unknown as MountedApp).__vue_app__.config
          .globalProperties.$pinia._s
        const toasts = stores.get('toast') as unknown as {
          notify(title: string, message: string): void
        }
        toasts.notify('A long title for a toast', 'A message long enough to wrap onto two lines')
      })
      await page.locator('.ui-toast--info').waitFor()
      const toast = (await page.locator('.toast-container').boundingBox())!
      for (const button of ['.editor-footer__copy', '.editor-footer__save']) {
        const box = (await page.locator(button).boundingBox())!
        const apart =
          toast.y + toast.height <= box.y ||
          box.y + box.height <= toast.y ||
          toast.x + toast.width <= box.x ||
          box.x + box.width <= toast.x
        expect(apart, `${button} at ${viewport.width}×${viewport.height}`).toBe(true)
      }
      const footer = (await page.locator('.editor-footer').boundingBox())!
      expect(toast.y + toast.height).toBeLessThanOrEqual(footer.y)
      await page.close()
    }
  })

  it('creates a shape only beyond its threshold; a pen click is a dot and a step in a corner lies inside', async () => {
    const page = await openEditor()
    // The capture's toast sits over the picture's lower corner, where a step is drawn.
    await page.locator('.ui-toast__close').click()
    await page.locator('.ui-toast').waitFor({ state: 'detached' })
    const cases: Array<[string, [number, number], [number, number], Partial<Annotation> | null]> = [
      ['Arrow', [100, 100], [104, 100], null],
      [
        'Arrow',
        [100, 100],
        [105, 100],
        { type: 'arrow', x: 100, y: 100, x2: 105, y2: 100, width: 5, height: 0 },
      ],
      ['Line', [100, 100], [100, 104], null],
      ['Rectangle', [100, 100], [110, 101], null],
      [
        'Rectangle',
        [100, 100],
        [110, 102],
        { type: 'rectangle', x: 100, y: 100, width: 10, height: 2 },
      ],
      ['Ellipse', [120, 100], [100, 101], null],
      ['Highlighter', [100, 100], [103, 150], null],
      [
        'Highlighter',
        [103, 150],
        [99, 100],
        { type: 'highlighter', x: 99, y: 100, width: 4, height: 50 },
      ],
      ['Blur', [100, 100], [150, 103], null],
      [
        'Pixelate',
        [100, 100],
        [150, 104],
        { type: 'pixelate', x: 100, y: 100, width: 50, height: 4, strength: 14 },
      ],
      [
        'Pen',
        [200, 200],
        [200, 200],
        { type: 'pen', x: 200, y: 200, width: 0, height: 0, points: [200, 200, 200, 200] },
      ],
      ['Numbered step', [2, 3], [2, 3], { type: 'step', x: 0, y: 0, width: 34, height: 34 }],
      [
        'Numbered step',
        [799, 599],
        [799, 599],
        { type: 'step', x: 766, y: 566, width: 34, height: 34 },
      ],
    ]
    for (const [tool, from, to, expected] of cases) {
      await chooseTool(page, tool)
      await drag(page, from, to)
      const after = await state(page)
      if (expected === null) {
        expect([tool, from, to, after.annotations]).toEqual([tool, from, to, []])
        continue
      }
      expect(after.annotations).toHaveLength(1)
      expect(after.annotations[0]).toMatchObject({
        ...expected,
        color: '#FF3B30',
        stroke: 4,
        zIndex: 0,
      })
      expect(after.selectedId).toBe(after.annotations[0].id)
      expect(after.past).toBe(1)
      await page.keyboard.press('Control+KeyZ')
      expect((await state(page)).annotations).toEqual([])
    }
    await page.close()
  })

  it('bands: the rectangle tool on an arrow creates nothing, on an ellipse starts a rectangle; inside a rectangle selects nothing', async () => {
    const page = await openEditor()
    await chooseTool(page, 'Arrow')
    await drag(page, [100, 300], [300, 300])
    await chooseTool(page, 'Ellipse')
    await drag(page, [400, 100], [600, 300])
    await chooseTool(page, 'Rectangle')
    await drag(page, [200, 304], [250, 360])
    expect((await state(page)).annotations.map((a) => a.type)).toEqual(['arrow', 'ellipse'])
    await drag(page, [403, 200], [453, 260])
    const drawn = await state(page)
    expect(drawn.annotations.map((a) => a.type)).toEqual(['arrow', 'ellipse', 'rectangle'])
    expect(drawn.annotations[2]).toMatchObject({ x: 403, y: 200, width: 50, height: 60 })

    await chooseTool(page, 'Select')
    await drag(page, [453, 230]) // on the rectangle's right edge
    expect((await state(page)).selectedId).toBe(drawn.annotations[2].id)
    await drag(page, [428, 230]) // inside, away from the outline
    expect((await state(page)).selectedId).toBeNull()
    await page.close()
  })

  it('a drag stops at the image edge; a release where it began leaves no undo step; Escape during a resize restores', async () => {
    const page = await openEditor()
    await chooseTool(page, 'Rectangle')
    await drag(page, [100, 100], [200, 150])
    await chooseTool(page, 'Select')
    await drag(page, [100, 120], [1000, 700], 8)
    let after = await state(page)
    expect(after.annotations[0]).toMatchObject({ x: 700, y: 550, width: 100, height: 50 })
    expect(after.past).toBe(2)

    const corner = await surfaceCorner(page)
    const at = (x: number, y: number) => page.mouse.move(corner.x + x, corner.y + y, { steps: 3 })
    await at(750, 550)
    await page.mouse.down()
    await at(600, 400)
    await at(750, 550)
    await page.mouse.up()
    after = await state(page)
    expect(after.annotations[0]).toMatchObject({ x: 700, y: 550 })
    expect(after.past).toBe(2)

    await at(700, 550) // the "nw" handle
    await page.mouse.down()
    await at(300, 250)
    expect((await state(page)).annotations[0]).toMatchObject({
      x: 300,
      y: 250,
      width: 500,
      height: 350,
    })
    await page.keyboard.press('Escape')
    expect((await state(page)).annotations[0]).toMatchObject({
      x: 700,
      y: 550,
      width: 100,
      height: 50,
    })
    await at(200, 200)
    await page.mouse.up()
    after = await state(page)
    expect(after.annotations[0]).toMatchObject({ x: 700, y: 550, width: 100, height: 50 })
    expect(after.past).toBe(2)
    await page.close()
  })

  it('the arrow keys nudge the selection by 1, or 10 with Shift, one undo step each', async () => {
    const page = await openEditor()
    await chooseTool(page, 'Ellipse')
    await drag(page, [100, 100], [160, 140])
    await chooseTool(page, 'Select')
    await page.keyboard.press('ArrowRight')
    await page.keyboard.press('Shift+ArrowDown')
    await page.keyboard.press('ArrowLeft')
    let after = await state(page)
    expect(after.annotations[0]).toMatchObject({ x: 100, y: 110 })
    expect(after.past).toBe(4)
    await page.keyboard.press('Control+KeyZ')
    after = await state(page)
    expect(after.annotations[0]).toMatchObject({ x: 101, y: 110 })
    await page.close()
  })

  it('a double-click on a text opens it and hides its drawn copy, outline and handle', async () => {
    const page = await openEditor()
    await page.evaluate(() => {
      const editor = window.__editor!()
      editor.commit((document) =>
        document.annotations.push(
          {
            id: 't1',
            type: 'text',
            x: 200,
            y: 200,
            width: 160,
            height: 0,
            text: 'Hello there',
            color: '#FFFFFF',
            fontSize: 24,
            stroke: 0,
            zIndex: 0,
          },
          {
            id: 't2',
            type: 'text',
            x: 200,
            y: 400,
            width: 160,
            height: 0,
            text: 'Second one',
            color: '#FFFFFF',
            fontSize: 24,
            stroke: 0,
            zIndex: 1,
          },
        ),
      )
    })
    await chooseTool(page, 'Select')
    await drag(page, [230, 215])
    const drawnTexts = () => page.locator('.editor-annotation__text').allTextContents()
    expect(await drawnTexts()).toEqual(['Hello there', 'Second one'])
    expect(await page.locator('.editor-selection-outline').count()).toBe(1)
    expect(await page.locator('[data-handle="e"]').count()).toBe(1)
    const corner = await surfaceCorner(page)
    await page.mouse.dblclick(corner.x + 230, corner.y + 215)
    expect(await drawnTexts()).toEqual(['Second one'])
    expect(await page.locator('.editor-selection-outline').count()).toBe(0)
    expect(await page.locator('.editor-selection-handle').count()).toBe(0)
    expect((await state(page)).past).toBe(1)
    // Opening the second text closes the first one's box, which must not show the second again.
    await page.mouse.click(corner.x + 230, corner.y + 415)
    await page.mouse.dblclick(corner.x + 230, corner.y + 415)
    expect(await drawnTexts()).toEqual(['Hello there'])
    expect(await page.locator('.editor-selection-outline').count()).toBe(0)
    expect(await page.locator('.editor-selection-handle').count()).toBe(0)
    expect(await page.locator('.editor-text-layer__textarea').inputValue()).toBe('Second one')
    await page.close()
  })

  it('a drag whose pointer capture is lost draws and moves nothing; Undo and Delete work at once', async () => {
    const page = await openEditor()
    await chooseTool(page, 'Rectangle')
    await drag(page, [100, 100], [200, 160])
    const [rectangle] = (await state(page)).annotations
    const corner = await surfaceCorner(page)
    // The page hears of the loss before the next pointer event: the move or release after it.
    const loseCapture = () =>
      page.evaluate(() => document.querySelector('.editor-interaction')!.releasePointerCapture(1))
    // An ellipse being drawn, then the rectangle being moved, each losing the pointer midway.
    await chooseTool(page, 'Ellipse')
    await page.mouse.move(corner.x + 300, corner.y + 300)
    await page.mouse.down()
    await page.mouse.move(corner.x + 400, corner.y + 380, { steps: 4 })
    await loseCapture()
    await page.mouse.move(corner.x + 450, corner.y + 420, { steps: 2 })
    await page.mouse.up()
    await chooseTool(page, 'Select')
    await page.mouse.move(corner.x + 100, corner.y + 130)
    await page.mouse.down()
    await page.mouse.move(corner.x + 160, corner.y + 190, { steps: 4 })
    await loseCapture()
    await page.mouse.up()
    const after = await state(page)
    expect(after.annotations).toEqual([rectangle])
    expect(after.past).toBe(1)
    expect(await page.locator('.editor-interaction__preview').count()).toBe(0)
    await page.keyboard.press('Delete')
    expect((await state(page)).annotations).toEqual([])
    await page.locator('[data-action="undo"] button').click()
    expect((await state(page)).annotations).toEqual([rectangle])
    await page.close()
  })

  it('at display scale 0.5 a 100-pixel drag makes a 200-pixel shape and handles stay 12 screen pixels', async () => {
    const page = await openEditor(
      { width: 896, height: 1100 },
      { file: '/data/captures/large.png', width: 1600, height: 1200 },
    )
    const box = (await page.locator('.editor-interaction').boundingBox())!
    expect([box.width, box.height]).toEqual([800, 600])
    await chooseTool(page, 'Rectangle')
    await page.mouse.move(box.x + 50, box.y + 50)
    await page.mouse.down()
    await page.mouse.move(box.x + 150, box.y + 100, { steps: 4 })
    await page.mouse.up()
    expect((await state(page)).annotations[0]).toMatchObject({
      x: 100,
      y: 100,
      width: 200,
      height: 100,
    })
    await chooseTool(page, 'Select')
    const handles = await page.locator('.editor-selection-handle').evaluateAll((nodes) =>
      nodes.map((node) => {
        const r = node.getBoundingClientRect()
        return [
          node.getAttribute('data-handle'),
          Math.round(r.width * 100) / 100,
          Math.round(r.height * 100) / 100,
        ]
      }),
    )
    expect(handles).toEqual([
      ['nw', 12, 12],
      ['ne', 12, 12],
      ['sw', 12, 12],
      ['se', 12, 12],
    ])
    await saveArtifact('editor-half-scale.png', await page.screenshot())
    await page.close()
  })
})
