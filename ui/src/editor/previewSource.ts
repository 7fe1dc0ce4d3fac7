// The shown picture's pixels, read once per load of the image (its revision) and shared by the
// blur and pixelate previews: reading a large capture back takes longer than blurring a box.
// A blur preview of a picture shown at half its size or less works on the picture reduced by
// a whole factor, close to the size shown.
import { tryReadImagePixels } from './render'
import { downsamplePixels, type Pixels } from './regionEffects'

const read = new WeakMap<HTMLImageElement, { revision: number; byFactor: Map<number, Pixels> }>()

export function previewSource(
  image: HTMLImageElement,
  revision: number,
  factor = 1,
): Pixels | null {
  let known = read.get(image)
  if (!known || known.revision !== revision) {
    const pixels = tryReadImagePixels(image)
    if (!pixels) return null
    known = { revision, byFactor: new Map([[1, pixels]]) }
    read.set(image, known)
  }
  let pixels = known.byFactor.get(factor)
  if (!pixels) {
    pixels = downsamplePixels(known.byFactor.get(1)!, factor)
    known.byFactor.set(factor, pixels)
  }
  return pixels
}

/** The whole factor a blur preview is reduced by at a display scale: 1 above one half. */
export function blurPreviewFactor(displayScale: number): number {
  return displayScale > 0 && displayScale <= 0.5 ? Math.floor(1 / displayScale) : 1
}
