// The first step of every shape check on what comes from the back end: is it an object whose
// fields can be read one by one.

export type Fields = Record<string, unknown>

export function isObject(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null
}
