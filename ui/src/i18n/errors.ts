import { hasKey, translate } from './index'

export interface AppError {
  code: string
  detail: string
  path?: string
}

export function isAppError(value: unknown): value is AppError {
  if (typeof value !== 'object' || value === null) return false
  const record = value as Record<string, unknown>
  return (
    typeof record.code === 'string' &&
    typeof record.detail === 'string' &&
    (!('path' in record) || record.path === undefined || typeof record.path === 'string')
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
