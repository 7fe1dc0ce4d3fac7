// The account form's own checks, run after the host's form validation has passed.

export const passwordMinimum = 10

export type AccountTab = 'login' | 'register'

export interface AccountFields {
  name: string
  email: string
  password: string
  repeated: string
}

/** A message key with its named values, translated where it is shown. */
export interface ValidationMessage {
  key: string
  named?: Record<string, unknown>
}

export const emailRequired: ValidationMessage = { key: 'settings.account.errors.emailRequired' }

/** The first check that fails, or null. The password counts as typed, blanks included. */
export function checkAccountFields(
  tab: AccountTab,
  fields: AccountFields,
): ValidationMessage | null {
  if (fields.email.trim() === '') return emailRequired
  if ([...fields.password].length < passwordMinimum) {
    return { key: 'settings.account.errors.passwordShort', named: { count: passwordMinimum } }
  }
  if (tab === 'register' && fields.name.trim() === '')
    return { key: 'settings.account.errors.nameRequired' }
  if (tab === 'register' && fields.password !== fields.repeated) {
    return { key: 'settings.account.errors.passwordMismatch' }
  }
  return null
}
