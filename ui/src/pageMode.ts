// One page serves every window; the presence of a query key (never its value) picks the mode.
export type PageMode = 'overlay' | 'video-bar' | 'video-frame' | 'main'

export function pageMode(search: string): PageMode {
  const query = new URLSearchParams(search)
  if (query.has('overlay')) return 'overlay'
  if (query.has('video-bar')) return 'video-bar'
  if (query.has('video-frame')) return 'video-frame'
  return 'main'
}

export function isSecondaryMode(mode: PageMode): boolean {
  return mode !== 'main'
}

export function hasVideoFrameKey(search: string): boolean {
  return new URLSearchParams(search).has('video-frame')
}
