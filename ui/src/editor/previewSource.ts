// The shown picture's pixels, read once per load of the image (its revision) and shared by the
// blur and pixelate previews: reading a large capture back takes longer than blurring a box.
import { tryReadImagePixels } from './render'
import type { Pixels } from './regionEffects'

const read = new WeakMap<HTMLImageElement, { revision: number; pixels: Pixels }>()

export function previewSource(image: HTMLImageElement, revision: number): Pixels | null {
  const known = read.get(image)
  if (known && known.revision === revision) return known.pixels
  const pixels = tryReadImagePixels(image)
  if (pixels) read.set(image, { revision, pixels })
  return pixels
}
