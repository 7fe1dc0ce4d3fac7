import { createI18n } from 'vue-i18n'
import { en } from './messages/en'
import { ru } from './messages/ru'
import { uk } from './messages/uk'

export type AppLocale = 'ru' | 'uk' | 'en'

export const supportedLocales: readonly AppLocale[] = ['ru', 'uk', 'en']

export function isSupportedLocale(value: unknown): value is AppLocale {
  return typeof value === 'string' && (supportedLocales as readonly string[]).includes(value)
}

/** Form index for Russian and Ukrainian: one (1, 21, 101), few (2–4, 22), many (the rest). */
export function slavicPluralRule(n: number): 0 | 1 | 2 {
  const m = Math.trunc(Math.abs(n)) % 100
  const d = m % 10
  if (d === 1 && m !== 11) return 0
  if (d >= 2 && d <= 4 && (m < 12 || m > 14)) return 1
  return 2
}

export const messages = { ru, uk, en }

export const i18n = createI18n({
  legacy: false,
  locale: 'ru',
  fallbackLocale: 'en',
  missingWarn: false,
  fallbackWarn: false,
  messages,
  pluralRules: {
    ru: (choice: number) => slavicPluralRule(choice),
    uk: (choice: number) => slavicPluralRule(choice),
  },
})

export function applyLocale(locale: AppLocale): void {
  i18n.global.locale.value = locale
}

/** The instance's translate function, for stores and the event wiring. */
export const translate = ((...args: unknown[]) =>
  (i18n.global.t as (...a: unknown[]) => string)(...args)) as typeof i18n.global.t

export const hasKey = (key: string): boolean => i18n.global.te(key)
