import { describe, expect, it, vi } from 'vitest'
import { decodeAhead } from './thumbnailDecoding'

// A picture whose decode the test finishes by hand.
function picture(connected = true) {
  const finish: Array<(ok: boolean) => void> = []
  const element = {
    isConnected: connected,
    decodes: 0,
    decode: () => {
      element.decodes++
      return new Promise<void>((resolve, reject) => finish.push((ok) => (ok ? resolve() : reject(new Error('bad')))))
    },
  }
  return { element, finish: (ok = true) => finish.shift()?.(ok) }
}

describe('decodeAhead', () => {
  it('decodes three at a time, goes on after a failure and passes over pictures no longer shown', async () => {
    const pictures = [picture(), picture(), picture(), picture(false), picture(), picture()]
    for (const { element } of pictures) decodeAhead(element as unknown as HTMLImageElement)
    const decodes = () => pictures.map(({ element }) => element.decodes)
    expect(decodes()).toEqual([1, 1, 1, 0, 0, 0])
    pictures[0].finish(false)
    await vi.waitFor(() => expect(decodes()).toEqual([1, 1, 1, 0, 1, 0]))
    pictures[1].finish()
    pictures[2].finish()
    await vi.waitFor(() => expect(decodes()).toEqual([1, 1, 1, 0, 1, 1]))
    pictures[4].finish()
    pictures[5].finish()
    const late = picture()
    decodeAhead(late.element as unknown as HTMLImageElement)
    await vi.waitFor(() => expect(late.element.decodes).toBe(1))
    late.finish()
  })
})
