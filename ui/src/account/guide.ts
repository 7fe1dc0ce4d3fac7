// The user guide on the maker's site. Its host is a build setting (the page build defines it).

declare const __KESTROVA_GUIDE_HOST__: string

export const guideHost: string = __KESTROVA_GUIDE_HOST__

/** Ukrainian is the site's unprefixed language; every other locale has its own path. */
export function guideUrl(locale: string, host: string = guideHost): string {
  return locale === 'uk' ? `https://${host}/help` : `https://${host}/${locale}/help`
}
