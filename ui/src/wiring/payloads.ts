// Shape checks for the back end's event payloads; a payload that fails is dropped.
import type { CaptureRecord } from '../stores/capture'
import type { HotkeyStatus } from '../stores/hotkeys'
import { isObject } from '../fields'

const isText = (value: unknown): value is string => typeof value === 'string'
const isNumber = (value: unknown): value is number => typeof value === 'number'

const hotkeyActions = ['capture-area', 'capture-screen', 'capture-window', 'record-video']
const hotkeyStatuses = ['registered', 'conflict', 'disabled']

export const uploadErrorCodes = [
  'network',
  'server',
  'server-unavailable',
  'session-expired',
  'quota-exceeded',
  'daily-limit',
]

export interface CaptureUploaded {
  id: string
  shareUrl: string
  copiedUrl: string
}

export interface UploadProgress {
  id: string
  sent: number
  total: number
}

export function isHotkeyStatus(value: unknown): value is HotkeyStatus {
  return (
    isObject(value) &&
    hotkeyActions.includes(value.action as string) &&
    hotkeyStatuses.includes(value.status as string) &&
    isText(value.shortcut) &&
    (isText(value.message) || value.message === null)
  )
}

export function isCaptureCompleted(value: unknown): value is CaptureRecord {
  return (
    isObject(value) &&
    isText(value.id) &&
    isText(value.filePath) &&
    isText(value.monitorId) &&
    isText(value.createdAt) &&
    isNumber(value.width) &&
    isNumber(value.height) &&
    isNumber(value.scaleFactor) &&
    value.afterAction === 'open-editor'
  )
}

export function isCaptureUploaded(value: unknown): value is CaptureUploaded {
  return isObject(value) && isText(value.id) && isText(value.shareUrl) && isText(value.copiedUrl)
}

export function isVideoSaved(value: unknown): value is { path: string } {
  return isObject(value) && isText(value.path)
}

export function isUploadProgress(value: unknown): value is UploadProgress {
  return isObject(value) && isText(value.id) && isNumber(value.sent) && isNumber(value.total)
}
