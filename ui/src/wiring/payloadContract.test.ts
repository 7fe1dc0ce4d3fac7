// The back end's own payloads (fixtures its contract test writes) pass the page's checks.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { isAppError } from '../i18n/errors'
import { isUpdateInfo } from '../stores/updates'
import { isCaptureCompleted, isCaptureUploaded, isHotkeyStatus, isUploadProgress, isVideoSaved } from './payloads'

const folder = process.env.KESTROVA_PAYLOAD_FIXTURES

const checks: Array<[string, (value: unknown) => boolean]> = [
  ['capture-error-with-path', isAppError],
  ['capture-error-without-path', isAppError],
  ['capture-completed', isCaptureCompleted],
  ['capture-uploaded', isCaptureUploaded],
  ['capture-uploaded-without-direct-link', isCaptureUploaded],
  ['hotkey-status', isHotkeyStatus],
  ['hotkey-status-without-shortcut', isHotkeyStatus],
  ['upload-progress', isUploadProgress],
  ['update-available', isUpdateInfo],
  ['video-saved', isVideoSaved],
]

describe.skipIf(!folder)('back-end payloads', () => {
  it.each(checks)('%s passes its check', (name, check) => {
    const payload = JSON.parse(readFileSync(join(folder!, `${name}.json`), 'utf8'))
    expect(check(payload)).toBe(true)
  })

  it('an error without a path leaves the key out', () => {
    const payload = JSON.parse(readFileSync(join(folder!, 'capture-error-without-path.json'), 'utf8'))
    expect('path' in payload).toBe(false)
  })
})
