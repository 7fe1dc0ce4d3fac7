// Blur and pixelate computed over the picture's own pixels: the previews on screen and the
// export run these same routines, so the saved file hides exactly what the editor hides.
// The browser's canvas filter cannot be relied on for this (one engine accepts "blur(…)" and
// changes no pixel), nor its smoothed downscale for true block averages.
import { defaultBlurStrength, defaultPixelateStrength, type ImageRect } from './model'

/** RGBA pixels, 8 bits a channel, rows top to bottom: what a canvas's image data holds. */
export interface Pixels {
  data: Uint8ClampedArray
  width: number
  height: number
}

/** The whole-pixel box an effect covers: the corner rounded, the size at least 1 × 1. */
export interface PixelBox {
  x: number
  y: number
  width: number
  height: number
}

export function effectBox(rect: ImageRect): PixelBox {
  return {
    x: Math.round(rect.x),
    y: Math.round(rect.y),
    width: Math.max(1, Math.round(rect.width)),
    height: Math.max(1, Math.round(rect.height)),
  }
}

export function blurRadius(strength: number | undefined): number {
  return Math.max(1, strength ?? defaultBlurStrength)
}

/** How far around its box a blur reads, so its edges take their colours from the neighbourhood. */
export function blurMargin(radius: number): number {
  return Math.ceil(2 * radius)
}

export function pixelateBlockSize(strength: number | undefined): number {
  return Math.max(2, strength ?? defaultPixelateStrength)
}

/** Columns and rows of a pixelate box of `width` × `height` pixels with block size `block`. */
export function pixelateGrid(width: number, height: number, block: number): { columns: number; rows: number } {
  return { columns: Math.max(1, Math.round(width / block)), rows: Math.max(1, Math.round(height / block)) }
}

function blankPixels(width: number, height: number): Pixels {
  return { data: new Uint8ClampedArray(width * height * 4), width, height }
}

/** The first of `count` cells along a side of `size` pixels: cell i spans [edge(i), edge(i + 1)). */
function cellEdge(i: number, size: number, count: number): number {
  return Math.floor((i * size) / count)
}

/**
 * The box as blocks: each cell of the grid takes the exact average of the picture's pixels it
 * covers. Pixels of the box outside the picture stay transparent.
 */
export function pixelateRegion(source: Pixels, rect: ImageRect, strength: number | undefined): Pixels {
  const box = effectBox(rect)
  const out = blankPixels(box.width, box.height)
  const { columns, rows } = pixelateGrid(box.width, box.height, pixelateBlockSize(strength))
  for (let row = 0; row < rows; row++) {
    const top = cellEdge(row, box.height, rows)
    const bottom = cellEdge(row + 1, box.height, rows)
    const y0 = Math.max(top, -box.y)
    const y1 = Math.min(bottom, source.height - box.y)
    for (let column = 0; column < columns; column++) {
      const left = cellEdge(column, box.width, columns)
      const right = cellEdge(column + 1, box.width, columns)
      const x0 = Math.max(left, -box.x)
      const x1 = Math.min(right, source.width - box.x)
      if (x1 <= x0 || y1 <= y0) continue
      const sum = [0, 0, 0, 0]
      for (let y = y0; y < y1; y++) {
        let at = ((box.y + y) * source.width + box.x + x0) * 4
        for (let x = x0; x < x1; x++, at += 4) {
          sum[0] += source.data[at]
          sum[1] += source.data[at + 1]
          sum[2] += source.data[at + 2]
          sum[3] += source.data[at + 3]
        }
      }
      const count = (x1 - x0) * (y1 - y0)
      const mean = sum.map((total) => Math.round(total / count))
      for (let y = y0; y < y1; y++) {
        let at = (y * box.width + x0) * 4
        for (let x = x0; x < x1; x++, at += 4) out.data.set(mean, at)
      }
    }
  }
  return out
}

/**
 * One of three equal passes whose variances add up to σ²: a box of 2l + 1 full taps and a tap
 * of weight α at each end (an "extended box"), so every radius, not only some, is met exactly.
 */
export interface BoxPass {
  reach: number
  endWeight: number
}

export function blurPass(radius: number, passes = 3): BoxPass {
  const variance = (radius * radius) / passes
  const reach = Math.floor(0.5 * Math.sqrt(12 * variance + 1) - 0.5)
  const endWeight =
    ((2 * reach + 1) * (reach * (reach + 1) - 3 * variance)) / (6 * (variance - (reach + 1) * (reach + 1)))
  return { reach, endWeight }
}

/** One pass along lines of `length` samples `stride` apart; samples beyond an end repeat it. */
function boxPass(
  input: Float32Array,
  output: Float32Array,
  lines: number,
  lineStart: (line: number) => number,
  length: number,
  stride: number,
  pass: BoxPass,
): void {
  const { reach, endWeight } = pass
  const norm = 1 / (2 * reach + 1 + 2 * endWeight)
  const sample = (start: number, i: number) => input[start + Math.min(length - 1, Math.max(0, i)) * stride]
  for (let line = 0; line < lines; line++) {
    const start = lineStart(line)
    let sum = 0
    for (let i = -reach; i <= reach; i++) sum += sample(start, i)
    for (let i = 0; i < length; i++) {
      output[start + i * stride] = (sum + endWeight * (sample(start, i - reach - 1) + sample(start, i + reach + 1))) * norm
      sum += sample(start, i + reach + 1) - sample(start, i - reach)
    }
  }
}

/**
 * A plane of `width` × `height` samples blurred in place of one of the two buffers (the one
 * returned holds the result): three passes along the rows, then three along the columns.
 */
export function blurPlane(plane: Float32Array, spare: Float32Array, width: number, height: number, pass: BoxPass): Float32Array {
  let from = plane
  let to = spare
  for (let i = 0; i < 6; i++) {
    if (i < 3) boxPass(from, to, height, (row) => row * width, width, 1, pass)
    else boxPass(from, to, width, (column) => column, height, width, pass)
    ;[from, to] = [to, from]
  }
  return from
}

/**
 * The box blurred as a Gaussian of standard deviation `radius` (three passes each way), read
 * from the box and a margin of ceil(2 × radius) around it, the margin cut at the picture's
 * edge, where the edge pixels repeat. Pixels of the box outside the picture stay transparent.
 */
export function blurRegion(source: Pixels, rect: ImageRect, strength: number | undefined): Pixels {
  const box = effectBox(rect)
  const radius = blurRadius(strength)
  const margin = blurMargin(radius)
  const out = blankPixels(box.width, box.height)
  const left = Math.max(0, box.x - margin)
  const top = Math.max(0, box.y - margin)
  const right = Math.min(source.width, box.x + box.width + margin)
  const bottom = Math.min(source.height, box.y + box.height + margin)
  const width = right - left
  const height = bottom - top
  if (width <= 0 || height <= 0) return out

  const pass = blurPass(radius)
  const size = width * height
  const plane = new Float32Array(size)
  const spare = new Float32Array(size)
  for (let channel = 0; channel < 4; channel++) {
    for (let y = 0; y < height; y++) {
      let at = ((top + y) * source.width + left) * 4 + channel
      for (let x = 0; x < width; x++, at += 4) plane[y * width + x] = source.data[at]
    }
    const blurred = blurPlane(plane, spare, width, height, pass)
    const x0 = Math.max(0, left - box.x)
    const x1 = Math.min(box.width, right - box.x)
    const y0 = Math.max(0, top - box.y)
    const y1 = Math.min(box.height, bottom - box.y)
    for (let y = y0; y < y1; y++) {
      const from = (box.y + y - top) * width + box.x - left
      for (let x = x0; x < x1; x++) out.data[(y * box.width + x) * 4 + channel] = blurred[from + x]
    }
  }
  return out
}
