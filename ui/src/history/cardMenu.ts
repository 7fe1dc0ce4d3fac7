// What a History card offers: its menu items with their labels and states, and the picture its
// preview shows.
import { assetUrl } from '../channel'
import { isCloudOnly, isVideo, type CatalogRecord } from '../stores/history'

export type CardAction =
  'open' | 'favorite' | 'reveal' | 'upload' | 'copyLink' | 'deleteCloud' | 'delete'

export interface CardMenuItem {
  action: CardAction
  label: string
  danger: boolean
  disabled: boolean
}

export interface CardUploadState {
  /** This view started an upload of the card that has not finished. */
  uploading: boolean
  /** Some upload of the card reports progress. */
  hasProgress: boolean
}

export function openLabel(record: CatalogRecord): string {
  if (isCloudOnly(record)) return 'history.openInBrowser'
  return isVideo(record) ? 'history.play' : 'history.open'
}

export function cardMenuItems(record: CatalogRecord, upload: CardUploadState): CardMenuItem[] {
  const inCloud = !!record.cloud
  const cloudOnly = isCloudOnly(record)
  const item = (
    action: CardAction,
    label: string,
    danger = false,
    disabled = false,
  ): CardMenuItem => ({
    action,
    label,
    danger,
    disabled,
  })
  const items = [
    item('open', openLabel(record)),
    item('favorite', record.favorite ? 'history.removeFavorite' : 'history.addFavorite'),
  ]
  if (!cloudOnly) items.push(item('reveal', 'history.reveal'))
  if (!inCloud && record.filePath !== '') {
    const label = upload.uploading ? 'history.uploading' : 'history.upload'
    items.push(item('upload', label, false, upload.uploading || upload.hasProgress))
  }
  if (inCloud)
    items.push(
      item('copyLink', 'history.copyLink'),
      item('deleteCloud', 'history.deleteCloud', true),
    )
  items.push(item('delete', cloudOnly ? 'history.removeFromHistory' : 'history.delete', true))
  return items
}

/** The preview's picture address, or null when the card shows no picture. */
export function previewSource(record: CatalogRecord): string | null {
  if (isCloudOnly(record)) {
    const thumb = record.cloud?.thumbUrl ?? ''
    return isVideo(record) && !thumb ? null : thumb
  }
  if (isVideo(record) && !record.thumbnailPath) return null
  return assetUrl(record.thumbnailPath ?? record.filePath)
}
