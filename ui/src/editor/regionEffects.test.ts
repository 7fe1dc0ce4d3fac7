import { describe, expect, it } from 'vitest'
import {
  blurMargin,
  blurPass,
  blurPlane,
  blurRadius,
  blurRegion,
  downsamplePixels,
  pixelateBlockSize,
  pixelateGrid,
  pixelateRegion,
  type Pixels,
} from './regionEffects'

/** A picture whose pixel (x, y) has the colour `at(x, y)`, opaque. */
function picture(
  width: number,
  height: number,
  at: (x: number, y: number) => [number, number, number],
): Pixels {
  const data = new Uint8ClampedArray(width * height * 4)
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) data.set([...at(x, y), 255], (y * width + x) * 4)
  }
  return { data, width, height }
}

const pixel = (p: Pixels, x: number, y: number) =>
  Array.from(p.data.slice((y * p.width + x) * 4, (y * p.width + x) * 4 + 4))

describe('strengths', () => {
  it.each([
    [undefined, 8, 14],
    [0, 1, 2],
    [0.5, 1, 2],
    [4, 4, 4],
    [22, 22, 22],
  ])('strength %s gives blur radius %s and block %s', (strength, radius, block) => {
    expect(blurRadius(strength)).toBe(radius)
    expect(pixelateBlockSize(strength)).toBe(block)
  })

  it('the blur reads ceil(2r) around its box', () => {
    expect([blurMargin(1), blurMargin(2.2), blurMargin(8)]).toEqual([2, 5, 16])
  })
})

describe('the blur of a point', () => {
  // One sample of weight 1 in the middle of a plane of zeros, blurred as the export blurs.
  function spread(radius: number) {
    const size = 12 * Math.ceil(radius) + 1
    const middle = (size - 1) / 2
    const plane = new Float32Array(size * size)
    plane[middle * size + middle] = 1
    blurPlane(plane, size, size, blurPass(radius))
    const out = plane
    let energy = 0
    let varianceX = 0
    let varianceY = 0
    let asymmetry = 0
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        const v = out[y * size + x]
        energy += v
        varianceX += v * (x - middle) ** 2
        varianceY += v * (y - middle) ** 2
        asymmetry = Math.max(
          asymmetry,
          Math.abs(v - out[y * size + (size - 1 - x)]),
          Math.abs(v - out[(size - 1 - y) * size + x]),
          Math.abs(v - out[x * size + y]),
        )
      }
    }
    return { energy, sigmaX: Math.sqrt(varianceX), sigmaY: Math.sqrt(varianceY), asymmetry }
  }

  it.each([1, 1.5, 2, 4, 8, 14])(
    'radius %s: symmetric, energy kept, standard deviation r within 5 %',
    (radius) => {
      const { energy, sigmaX, sigmaY, asymmetry } = spread(radius)
      expect(energy).toBeCloseTo(1, 4)
      expect(asymmetry).toBeLessThan(1e-6)
      expect(Math.abs(sigmaX - radius) / radius).toBeLessThan(0.05)
      expect(Math.abs(sigmaY - radius) / radius).toBeLessThan(0.05)
    },
  )
})

describe('blurRegion', () => {
  it('leaves a flat picture flat, to its edges and corners', () => {
    const flat = picture(40, 30, () => [10, 200, 90])
    const out = blurRegion(flat, { x: 0, y: 0, width: 40, height: 30 }, 4)
    for (const [x, y] of [
      [0, 0],
      [39, 29],
      [20, 15],
      [0, 29],
    ])
      expect(pixel(out, x, y)).toEqual([10, 200, 90, 255])
  })

  it('takes the colours around the box from its margin, not from the box alone', () => {
    // Black left half, white right half; the box lies wholly in the black half, 3 px from the seam.
    const split = picture(60, 20, (x) => (x < 30 ? [0, 0, 0] : [255, 255, 255]))
    const out = blurRegion(split, { x: 17, y: 5, width: 10, height: 10 }, 2)
    expect(out.width).toBe(10)
    expect(pixel(out, 9, 5)[0]).toBeGreaterThan(3) // white bleeds in through the margin
    expect(pixel(out, 0, 5)[0]).toBe(0)
  })

  it('cuts the margin at the picture edge and leaves the part of a box outside the picture transparent', () => {
    const stripes = picture(20, 20, (x) => (x % 2 === 0 ? [0, 0, 0] : [200, 200, 200]))
    const out = blurRegion(stripes, { x: -5, y: 15, width: 10, height: 10 }, 3)
    expect([out.width, out.height]).toEqual([10, 10])
    expect(pixel(out, 0, 0)).toEqual([0, 0, 0, 0])
    expect(pixel(out, 7, 7)).toEqual([0, 0, 0, 0])
    const inside = pixel(out, 5, 0)
    expect(inside[3]).toBe(255)
    expect(Math.abs(inside[0] - 100)).toBeLessThan(40) // the stripes are blurred, the edge pixel repeated
  })

  it('drops the variance of a fine pattern below a tenth', () => {
    const checks = picture(64, 64, (x, y) =>
      ((x >> 1) + (y >> 1)) % 2 === 0 ? [0, 0, 0] : [255, 255, 255],
    )
    const out = blurRegion(checks, { x: 8, y: 8, width: 48, height: 48 }, 8)
    const variance = (p: Pixels) => {
      const values = Array.from({ length: p.width * p.height }, (_, i) => p.data[i * 4])
      const mean = values.reduce((s, v) => s + v, 0) / values.length
      return values.reduce((s, v) => s + (v - mean) ** 2, 0) / values.length
    }
    expect(variance(out)).toBeLessThan(variance(checks) / 10)
  })
})

describe('pixelateRegion', () => {
  it.each([
    [100, 60, 14, 7, 4],
    [10, 3, 14, 1, 1],
    [21, 21, 14, 2, 2],
    [1, 1, 2, 1, 1],
  ])('a %s × %s box with block %s has %s × %s cells', (width, height, block, columns, rows) => {
    expect(pixelateGrid(width, height, block)).toEqual({ columns, rows })
  })

  it('fills each cell with the exact average of its pixels', () => {
    // 4 × 2 box with block 2: two cells of 2 × 2 pixels each.
    const values = [0, 10, 20, 30, 40, 50, 60, 70]
    const source = picture(4, 2, (x, y) => [values[y * 4 + x], 255 - values[y * 4 + x], 7])
    const out = pixelateRegion(source, { x: 0, y: 0, width: 4, height: 2 }, 2)
    const left = (0 + 10 + 40 + 50) / 4
    const right = (20 + 30 + 60 + 70) / 4
    expect([pixel(out, 0, 0), pixel(out, 1, 1)]).toEqual([
      [left, 255 - left, 7, 255],
      [left, 255 - left, 7, 255],
    ])
    expect([pixel(out, 2, 0), pixel(out, 3, 1)]).toEqual([
      [right, 255 - right, 7, 255],
      [right, 255 - right, 7, 255],
    ])
  })

  it('uneven cells split the box at whole pixels and a box over the edge averages only the picture', () => {
    const ramp = picture(10, 4, (x) => [x * 20, 0, 0])
    const out = pixelateRegion(ramp, { x: 5, y: 0, width: 8, height: 4 }, 4)
    // Two cells of 4 pixels across: x 5..8 and x 9..12, of which only x 9 lies in the picture.
    expect(pixel(out, 0, 0)[0]).toBe(Math.round((100 + 120 + 140 + 160) / 4))
    expect(pixel(out, 4, 3)).toEqual([180, 0, 0, 255])
    expect(pixel(out, 7, 3)).toEqual([0, 0, 0, 0])
  })

  it('rounds the box to whole pixels', () => {
    const out = pixelateRegion(
      picture(10, 10, () => [1, 2, 3]),
      { x: 0.4, y: 0.6, width: 3.4, height: 0.2 },
      14,
    )
    expect([out.width, out.height]).toEqual([3, 1])
    expect(pixel(out, 0, 0)).toEqual([1, 2, 3, 255])
  })
})

describe('downsamplePixels', () => {
  it('takes the exact mean of each block, the last blocks of an uneven side smaller', () => {
    const ramp = picture(5, 3, (x, y) => [x * 10, y * 20, 5])
    const out = downsamplePixels(ramp, 2)
    expect([out.width, out.height]).toEqual([3, 2])
    expect(pixel(out, 0, 0)).toEqual([5, 10, 5, 255])
    expect(pixel(out, 2, 0)).toEqual([40, 10, 5, 255])
    expect(pixel(out, 1, 1)).toEqual([25, 40, 5, 255])
  })
})
