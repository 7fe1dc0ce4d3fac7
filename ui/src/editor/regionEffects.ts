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
export function pixelateGrid(
  width: number,
  height: number,
  block: number,
): { columns: number; rows: number } {
  return {
    columns: Math.max(1, Math.round(width / block)),
    rows: Math.max(1, Math.round(height / block)),
  }
}

function blankPixels(width: number, height: number): Pixels {
  return { data: new Uint8ClampedArray(width * height * 4), width, height }
}

/** A split of a side into cells: cell i spans [edge(i), edge(i + 1)). */
interface CellSplit {
  count: number
  edge(i: number): number
}

/** `count` cells as even as whole pixels allow over `size` pixels. */
function evenSplit(size: number, count: number): CellSplit {
  return { count, edge: (i) => Math.floor((i * size) / count) }
}

/**
 * Hands each cell of the box's grid, with the exact mean colour of the picture's pixels it
 * covers (0xAABBGGRR, as a little-endian word of image data), to `take`; cells wholly outside
 * the picture are skipped. Cell positions are relative to the box.
 */
function eachCellMean(
  source: Pixels,
  box: PixelBox,
  columns: CellSplit,
  rows: CellSplit,
  take: (
    column: number,
    row: number,
    x0: number,
    x1: number,
    y0: number,
    y1: number,
    colour: number,
  ) => void,
): void {
  const data = source.data
  for (let row = 0; row < rows.count; row++) {
    const y0 = Math.max(rows.edge(row), -box.y)
    const y1 = Math.min(rows.edge(row + 1), source.height - box.y)
    for (let column = 0; column < columns.count; column++) {
      const x0 = Math.max(columns.edge(column), -box.x)
      const x1 = Math.min(columns.edge(column + 1), source.width - box.x)
      if (x1 <= x0 || y1 <= y0) continue
      let red = 0
      let green = 0
      let blue = 0
      let alpha = 0
      for (let y = y0; y < y1; y++) {
        for (let at = ((box.y + y) * source.width + box.x + x0) * 4, x = x0; x < x1; x++, at += 4) {
          red += data[at]
          green += data[at + 1]
          blue += data[at + 2]
          alpha += data[at + 3]
        }
      }
      const count = (x1 - x0) * (y1 - y0)
      const colour =
        (Math.round(red / count) |
          (Math.round(green / count) << 8) |
          (Math.round(blue / count) << 16) |
          (Math.round(alpha / count) << 24)) >>>
        0
      take(column, row, x0, x1, y0, y1, colour)
    }
  }
}

/** A word view of image data, one pixel a word (little-endian, as on every machine the page runs on). */
function words(pixels: Pixels): Uint32Array {
  return new Uint32Array(pixels.data.buffer, pixels.data.byteOffset, pixels.width * pixels.height)
}

/**
 * The box as blocks: each cell of the grid takes the exact average of the picture's pixels it
 * covers. Pixels of the box outside the picture stay transparent.
 */
export function pixelateRegion(
  source: Pixels,
  rect: ImageRect,
  strength: number | undefined,
): Pixels {
  const box = effectBox(rect)
  const out = blankPixels(box.width, box.height)
  const target = words(out)
  const { columns, rows } = pixelateGrid(box.width, box.height, pixelateBlockSize(strength))
  eachCellMean(
    source,
    box,
    evenSplit(box.width, columns),
    evenSplit(box.height, rows),
    (_c, _r, x0, x1, y0, y1, colour) => {
      for (let y = y0; y < y1; y++) target.fill(colour, y * box.width + x0, y * box.width + x1)
    },
  )
  return out
}

/** The picture at 1 / `factor` of its size, each pixel the exact mean of its factor × factor block. */
export function downsamplePixels(source: Pixels, factor: number): Pixels {
  const width = Math.ceil(source.width / factor)
  const height = Math.ceil(source.height / factor)
  const out = blankPixels(width, height)
  const target = words(out)
  const whole = { x: 0, y: 0, width: source.width, height: source.height }
  const split = (count: number) => ({ count, edge: (i: number) => i * factor })
  eachCellMean(
    source,
    whole,
    split(width),
    split(height),
    (column, row, _x0, _x1, _y0, _y1, colour) => {
      target[row * width + column] = colour
    },
  )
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
    ((2 * reach + 1) * (reach * (reach + 1) - 3 * variance)) /
    (6 * (variance - (reach + 1) * (reach + 1)))
  return { reach, endWeight }
}

/**
 * One pass along a row of interleaved samples, from `input` to `output`; `line` is scratch
 * room for the row with its ends repeated beyond it.
 */
function rowPass(
  input: Float32Array,
  output: Float32Array,
  line: Float64Array,
  width: number,
  channels: number,
  pass: BoxPass,
): void {
  const { reach, endWeight } = pass
  const norm = 1 / (2 * reach + 1 + 2 * endWeight)
  const pad = reach + 1
  for (let i = 0; i < width + 2 * pad; i++) {
    const from = Math.min(width - 1, Math.max(0, i - pad)) * channels
    for (let c = 0; c < channels; c++) line[i * channels + c] = input[from + c]
  }
  for (let c = 0; c < channels; c++) {
    let sum = 0
    for (let k = pad - reach; k <= pad + reach; k++) sum += line[k * channels + c]
    let before = (pad - reach - 1) * channels + c // the tap just before the window
    let after = (pad + reach + 1) * channels + c // the tap just after it
    for (let out = c; out < width * channels; out += channels) {
      output[out] = (sum + endWeight * (line[before] + line[after])) * norm
      sum += line[after] - line[before + channels]
      before += channels
      after += channels
    }
  }
}

/** One pass down the columns of a block of rows, a whole row at a time; beyond the ends the end rows repeat. */
function columnPass(
  input: Float32Array,
  output: Float32Array,
  rowLength: number,
  height: number,
  pass: BoxPass,
): void {
  const { reach, endWeight } = pass
  const norm = 1 / (2 * reach + 1 + 2 * endWeight)
  const rowAt = (y: number) => Math.min(height - 1, Math.max(0, y)) * rowLength
  const sum = new Float64Array(rowLength)
  for (let k = -reach; k <= reach; k++) {
    const from = rowAt(k)
    for (let i = 0; i < rowLength; i++) sum[i] += input[from + i]
  }
  for (let y = 0; y < height; y++) {
    const before = rowAt(y - reach - 1)
    const first = rowAt(y - reach)
    const after = rowAt(y + reach + 1)
    const out = y * rowLength
    for (let i = 0; i < rowLength; i++) {
      output[out + i] = (sum[i] + endWeight * (input[before + i] + input[after + i])) * norm
      sum[i] += input[after + i] - input[first + i]
    }
  }
}

/** Columns blurred a strip at a time, so each strip's three passes stay in the processor's cache. */
const columnStrip = 32

/**
 * Interleaved samples (`channels` to a pixel, rows top to bottom) blurred in place: three
 * passes along each row, then three down the columns.
 */
export function blurPlane(
  plane: Float32Array,
  width: number,
  height: number,
  pass: BoxPass,
  channels = 1,
): void {
  const rowLength = width * channels
  let a = new Float32Array(rowLength)
  let b = new Float32Array(rowLength)
  const line = new Float64Array((width + 2 * pass.reach + 2) * channels)
  for (let y = 0; y < height; y++) {
    a.set(plane.subarray(y * rowLength, (y + 1) * rowLength))
    for (let i = 0; i < 3; i++) {
      rowPass(a, b, line, width, channels, pass)
      ;[a, b] = [b, a]
    }
    plane.set(a, y * rowLength)
  }
  let strip = new Float32Array(columnStrip * channels * height)
  let spare = new Float32Array(strip.length)
  for (let x0 = 0; x0 < width; x0 += columnStrip) {
    const length = Math.min(columnStrip, width - x0) * channels
    for (let y = 0; y < height; y++)
      strip.set(
        plane.subarray(y * rowLength + x0 * channels, y * rowLength + x0 * channels + length),
        y * length,
      )
    for (let i = 0; i < 3; i++) {
      columnPass(strip, spare, length, height, pass)
      ;[strip, spare] = [spare, strip]
    }
    for (let y = 0; y < height; y++)
      plane.set(strip.subarray(y * length, (y + 1) * length), y * rowLength + x0 * channels)
  }
}

/** Whether every pixel of the rectangle [left, right) × [top, bottom) is opaque. */
function opaqueWithin(
  source: Pixels,
  left: number,
  top: number,
  right: number,
  bottom: number,
): boolean {
  for (let y = top; y < bottom; y++) {
    for (let at = (y * source.width + left) * 4 + 3, x = left; x < right; x++, at += 4) {
      if (source.data[at] !== 255) return false
    }
  }
  return true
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

  // A picture without transparency (any screenshot) needs no blur of its alpha.
  const opaque = opaqueWithin(source, left, top, right, bottom)
  const channels = opaque ? 3 : 4
  const plane = new Float32Array(width * height * channels)
  for (let y = 0, to = 0; y < height; y++) {
    for (let from = ((top + y) * source.width + left) * 4, x = 0; x < width; x++, from += 4) {
      for (let c = 0; c < channels; c++) plane[to++] = source.data[from + c]
    }
  }
  blurPlane(plane, width, height, blurPass(radius), channels)
  const blurred = plane
  const x0 = Math.max(0, left - box.x)
  const x1 = Math.min(box.width, right - box.x)
  const y0 = Math.max(0, top - box.y)
  const y1 = Math.min(box.height, bottom - box.y)
  for (let y = y0; y < y1; y++) {
    let from = ((box.y + y - top) * width + box.x + x0 - left) * channels
    for (let to = (y * box.width + x0) * 4, x = x0; x < x1; x++, to += 4, from += channels) {
      out.data[to] = blurred[from]
      out.data[to + 1] = blurred[from + 1]
      out.data[to + 2] = blurred[from + 2]
      out.data[to + 3] = opaque ? 255 : blurred[from + 3]
    }
  }
  return out
}
