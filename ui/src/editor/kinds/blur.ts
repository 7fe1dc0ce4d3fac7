// A box whose picture is blurred; blur boxes lie above pixelate boxes.
import { defaultBlurStrength } from '../model'
import { blurRegion } from '../regionEffects'
import { regionKind } from './regions'

export const blur = regionKind('blur', {
  kind: 'region',
  effect: blurRegion,
  layer: 1,
  defaultStrength: defaultBlurStrength,
  strengths: [4, 8, 14],
})
