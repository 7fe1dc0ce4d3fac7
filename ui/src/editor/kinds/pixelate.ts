// A box whose picture is shown as coarse blocks.
import { defaultPixelateStrength } from '../model'
import { pixelateRegion } from '../regionEffects'
import { regionKind } from './regions'

export const pixelate = regionKind('pixelate', {
  kind: 'region',
  effect: pixelateRegion,
  layer: 0,
  defaultStrength: defaultPixelateStrength,
  strengths: [8, 14, 22],
})
