import { describe, expect, it } from 'vitest'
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

const settle = () => new Promise((resolve) => setTimeout(resolve, 5))

describe('decodeAhead', () => {
  it('decodes three at a time, goes on after a failure and passes over pictures no longer shown', async () => {
    const pictures = [picture(), picture(), picture(), picture(false), picture(), picture()]
    for (const { element } of pictures) decodeAhead(element as unknown as HTMLImageElement)
    const decodes = () => pictures.map(({ element }) => element.decodes)
    expect(decodes()).toEqual([1, 1, 1, 0, 0, 0])
    pictures[0].finish(false)
    await settle()
    expect(decodes()).toEqual([1, 1, 1, 0, 1, 0])
    pictures[1].finish()
    pictures[2].finish()
    await settle()
    expect(decodes()).toEqual([1, 1, 1, 0, 1, 1])
    pictures[4].finish()
    pictures[5].finish()
    await settle()
    const late = picture()
    decodeAhead(late.element as unknown as HTMLImageElement)
    expect(late.element.decodes).toBe(1)
    late.finish()
  })
})
