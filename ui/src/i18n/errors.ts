import { hasKey, translate } from './index'
import { isObject } from '../fields'

export interface AppError {
  code: string
  detail: string
  path?: string
}

export function isAppError(value: unknown): value is AppError {
  return (
    isObject(value) &&
    typeof value.code === 'string' &&
    typeof value.detail === 'string' &&
    (!('path' in value) || value.path === undefined || typeof value.path === 'string')
  )
}

/** "folder-create" → "errors.folderCreate". */
export function errorMessageKey(code: string): string {
  return `errors.${code.replace(/-([A-Za-z0-9_])/g, (_, next: string) => next.toUpperCase())}`
}

type Translate = (key: string, named: Record<string, unknown>) => string

export function describeError(
  failure: unknown,
  t: Translate = translate as unknown as Translate,
  te: (key: string) => boolean = hasKey,
): string {
  if (isAppError(failure)) {
    const key = errorMessageKey(failure.code)
    if (te(key)) return t(key, { path: failure.path ?? '', detail: failure.detail })
    return failure.detail
  }
  if (failure instanceof Error) return failure.message
  return String(failure)
}
