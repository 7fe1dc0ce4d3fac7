// The back end's own payloads (fixtures its contract test writes) pass the page's checks.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { isAppError } from '../i18n/errors'
import { isAccountState, isLoginResult } from '../stores/account'
import { isVideoStart, isVideoStatus } from '../recording/payloads'
import { isCaptureRecord, isCloudOnly, isVideo } from '../stores/history'
import { isUpdateInfo } from '../stores/updates'
import {
  isCaptureCompleted,
  isCaptureUploaded,
  isHotkeyStatus,
  isUploadProgress,
  isVideoSaved,
} from './payloads'

const folder = process.env.KESTROVA_PAYLOAD_FIXTURES

const checks: Array<[string, (value: unknown) => boolean]> = [
  ['account-state-signed-in', isAccountState],
  ['account-state-signed-out', isAccountState],
  ['account-state-never-signed-in', isAccountState],
  ['login-result', isLoginResult],
  ['login-result-nothing-claimed', isLoginResult],
  ['catalog-record-image', isCaptureRecord],
  ['catalog-record-video', isCaptureRecord],
  ['catalog-record-video-with-thumbnail', isCaptureRecord],
  ['catalog-record-cloud-only', isCaptureRecord],
  ['catalog-record-cloud-copy-deleted', isCaptureRecord],
  ['capture-error-with-path', isAppError],
  ['capture-error-without-path', isAppError],
  ['capture-completed', isCaptureCompleted],
  ['capture-uploaded', isCaptureUploaded],
  ['capture-uploaded-without-direct-link', isCaptureUploaded],
  ['hotkey-status', isHotkeyStatus],
  ['hotkey-status-without-shortcut', isHotkeyStatus],
  ['upload-progress', isUploadProgress],
  ['update-available', isUpdateInfo],
  ['update-info-with-notes', isUpdateInfo],
  ['update-info-without-notes', isUpdateInfo],
  ['video-saved', isVideoSaved],
  ['video-started', isVideoStart],
  ['video-status-recording', isVideoStatus],
  ['video-status-idle', isVideoStatus],
]

// Each case reads the back end's JSON field by field, as the page does after its checks.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
const fixture = (name: string): any =>
  JSON.parse(readFileSync(join(folder!, `${name}.json`), 'utf8'))

describe.skipIf(!folder)('back-end payloads', () => {
  it.each(checks)('%s passes its check', (name, check) => {
    expect(check(fixture(name))).toBe(true)
  })

  it('the catalog records read as the History cards expect', () => {
    const [image, video, withThumbnail, cloudOnly, cloudDeleted] = [
      'catalog-record-image',
      'catalog-record-video',
      'catalog-record-video-with-thumbnail',
      'catalog-record-cloud-only',
      'catalog-record-cloud-copy-deleted',
    ].map(fixture)
    expect([
      isVideo(image),
      'durationSeconds' in image,
      image.cloud,
      typeof image.thumbnailPath,
    ]).toEqual([false, false, null, 'string'])
    expect([isVideo(video), video.durationSeconds, video.thumbnailPath, video.favorite]).toEqual([
      true,
      75,
      null,
      true,
    ])
    expect(typeof withThumbnail.thumbnailPath).toBe('string')
    expect([isCloudOnly(cloudOnly), cloudOnly.cloud.shareUrl, cloudOnly.cloud.thumbUrl]).toEqual([
      true,
      'https://share/s/7',
      'https://cdn/7-thumb.png',
    ])
    // What the page takes as a cloud-only record removed with its cloud copy.
    expect([cloudDeleted.filePath, cloudDeleted.cloud]).toEqual(['', null])
  })

  it('a catalog page keeps every item and its total', () => {
    const page = fixture('catalog-page')
    expect([page.items.filter(isCaptureRecord).length, page.total]).toEqual([3, 3])
    expect(fixture('catalog-page-empty')).toEqual({ items: [], total: 0 })
  })

  it('a deletion result lists the deleted ids and the failures with their errors', () => {
    const result = fixture('delete-result')
    expect(result.deleted).toEqual(['20261216-061500-123'])
    expect(result.failed.map((failure: { id: string }) => failure.id)).toEqual([
      '20261215-101010-001',
    ])
    expect(isAppError(result.failed[0].error)).toBe(true)
    expect(result.failed[0].error.code).toBe('network')
  })

  it('the bar reads the same start from the event and from a running status, and none when idle', () => {
    const recording = fixture('video-status-recording')
    expect([recording.recording, recording.startedAtMs]).toEqual([true, fixture('video-started')])
    expect(fixture('video-status-idle')).toEqual({ recording: false, startedAtMs: 0 })
  })

  it('an error without a path leaves the key out', () => {
    expect('path' in fixture('capture-error-without-path')).toBe(false)
  })

  it('the account state carries the sign-in flag and the verification of the last account', () => {
    const [signedIn, signedOut, never] = [
      'account-state-signed-in',
      'account-state-signed-out',
      'account-state-never-signed-in',
    ].map(fixture)
    expect([signedIn.signedIn, signedIn.account.email, signedIn.account.emailVerified]).toEqual([
      true,
      'olena@example.com',
      false,
    ])
    expect([signedOut.signedIn, signedOut.account.email, signedOut.account.emailVerified]).toEqual([
      false,
      'olena@example.com',
      true,
    ])
    expect(never).toEqual({ signedIn: false, account: null })
  })

  it('a sign-in result carries the account with its verification and the claimed uploads', () => {
    const [claimed, none] = ['login-result', 'login-result-nothing-claimed'].map(fixture)
    expect([claimed.account.email, claimed.account.emailVerified, claimed.claimedUploads]).toEqual([
      'olena@example.com',
      false,
      3,
    ])
    expect([none.account.emailVerified, none.claimedUploads]).toEqual([true, 0])
    expect(Object.keys(claimed)).toEqual(['account', 'claimedUploads'])
  })
})
