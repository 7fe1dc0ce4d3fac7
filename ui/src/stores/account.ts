import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke } from '../channel'
import { describeError } from '../i18n/errors'
import { isObject } from '../fields'

export interface Account {
  name: string
  email: string
  emailVerified: boolean
}

export interface AccountState {
  signedIn: boolean
  account: Account | null
}

export interface LoginResult {
  account: Account
  claimedUploads: number
}

export function isAccount(value: unknown): value is Account {
  return (
    isObject(value) &&
    typeof value.name === 'string' &&
    typeof value.email === 'string' &&
    typeof value.emailVerified === 'boolean'
  )
}

export function isAccountState(value: unknown): value is AccountState {
  return (
    isObject(value) &&
    typeof value.signedIn === 'boolean' &&
    (value.account === null || isAccount(value.account))
  )
}

export function isLoginResult(value: unknown): value is LoginResult {
  return isObject(value) && isAccount(value.account) && typeof value.claimedUploads === 'number'
}

// An answer of the wrong shape is a failure like any other, never a half-updated store.
async function invokeExpecting<T>(
  cmd: string,
  args: Record<string, unknown>,
  check: (value: unknown) => value is T,
): Promise<T> {
  const answer = await invoke<unknown>(cmd, args)
  if (!check(answer)) throw new Error(`unexpected answer from ${cmd}`)
  return answer
}

/**
 * The sign-in state for the page's whole life: the account panel is created and destroyed
 * with its section, this store is not. Every failure is kept as its translated text.
 */
export const useAccountStore = defineStore('account', () => {
  const signedIn = ref(false)
  // Kept after a sign-out, so that the forms can offer the last address again.
  const account = ref<Account | null>(null)
  const loaded = ref(false)
  const busy = ref(false)
  const error = ref<string | null>(null)

  const lastEmail = computed(() => account.value?.email ?? '')
  const needsVerification = computed(() => signedIn.value && account.value?.emailVerified === false)

  async function load(): Promise<void> {
    try {
      const state = await invokeExpecting('account_state_command', {}, isAccountState)
      signedIn.value = state.signedIn
      account.value = state.account
    } catch (failure) {
      error.value = describeError(failure)
    } finally {
      loaded.value = true
    }
  }

  // The frame of every user action: one command at a time, the last failure's text kept.
  async function attempt(action: () => Promise<void>): Promise<boolean> {
    busy.value = true
    error.value = null
    try {
      await action()
      return true
    } catch (failure) {
      error.value = describeError(failure)
      return false
    } finally {
      busy.value = false
    }
  }

  async function run(operation: () => Promise<LoginResult>): Promise<LoginResult | null> {
    let result: LoginResult | null = null
    const succeeded = await attempt(async () => {
      result = await operation()
      account.value = result.account
      signedIn.value = true
    })
    return succeeded ? result : null
  }

  function login(email: string, password: string): Promise<LoginResult | null> {
    return run(() => invokeExpecting('account_login_command', { email, password }, isLoginResult))
  }

  function register(name: string, email: string, password: string): Promise<LoginResult | null> {
    return run(() =>
      invokeExpecting('account_register_command', { name, email, password }, isLoginResult),
    )
  }

  function logout(): Promise<boolean> {
    return attempt(async () => {
      await invoke('account_logout_command')
      signedIn.value = false
    })
  }

  async function refresh(): Promise<void> {
    busy.value = true
    try {
      account.value = await invokeExpecting('account_refresh_command', {}, isAccount)
      signedIn.value = true
      error.value = null
    } catch (failure) {
      error.value = describeError(failure)
      // A refused token has been deleted by the back end by now: show what it holds.
      await load()
    } finally {
      busy.value = false
    }
  }

  function forgotPassword(email: string): Promise<boolean> {
    return attempt(async () => {
      await invoke('account_forgot_password_command', { email })
    })
  }

  return {
    signedIn,
    account,
    loaded,
    busy,
    error,
    lastEmail,
    needsVerification,
    load,
    run,
    login,
    register,
    logout,
    refresh,
    forgotPassword,
  }
})
