// A stand-in for the shell's injected runtime (window.__KESTROVA__), used by the page's
// tests in happy-dom and, through a built script, in a real browser. Only names the back
// end really has are accepted; anything else rejects the way the shell does.
import names from './hostNames.json'

export type Answer = { resolve: unknown } | { reject: unknown } | { pending: true }
export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>

export interface FakeCall {
  cmd: string
  args: Record<string, unknown>
  /** The raw body of a raw-body call, as a copy of what was sent. */
  body?: ArrayBuffer
}

export interface FakeHostOptions {
  windowLabel?: string
  answers?: Record<string, Answer>
  failListen?: string[]
}

const knownNames = new Set<string>([...names.commands, ...names.shellCalls])
const knownEvents = new Set<string>(names.events)

export class FakeHost {
  calls: FakeCall[] = []
  listened: string[] = []
  readonly answers: Record<string, Answer>
  readonly handlers: Record<string, Handler> = {}
  readonly failListen: Set<string>
  private readonly listeners = new Map<
    string,
    Set<(event: { event: string; payload: unknown }) => void>
  >()
  private readonly pending: Array<{
    cmd: string
    resolve: (v: unknown) => void
    reject: (e: unknown) => void
  }> = []
  windowLabel: string

  constructor(options: FakeHostOptions = {}) {
    this.windowLabel = options.windowLabel ?? 'main'
    this.answers = { ...(options.answers ?? {}) }
    this.failListen = new Set(options.failListen ?? [])
  }

  /** The runtime object the page sees. */
  runtime() {
    return {
      windowLabel: this.windowLabel,
      invoke: (cmd: string, args?: unknown) => this.invoke(cmd, args),
      invokeRaw: (cmd: string, body: ArrayBuffer, headers: Record<string, string>) =>
        this.invoke(cmd, { headers }, body.slice(0)),
      listen: (event: string, handler: (event: { event: string; payload: unknown }) => void) =>
        this.listen(event, handler),
    }
  }

  install(target: { __KESTROVA__?: unknown } = window as never): this {
    target.__KESTROVA__ = this.runtime()
    return this
  }

  answer(cmd: string, answer: Answer | Handler): this {
    if (typeof answer === 'function') this.handlers[cmd] = answer
    else this.answers[cmd] = answer
    return this
  }

  callsOf(cmd: string): FakeCall[] {
    return this.calls.filter((call) => call.cmd === cmd)
  }

  /** Settles the oldest call of `cmd` that was answered `{ pending: true }`. */
  settle(cmd: string, outcome: { resolve: unknown } | { reject: unknown }): void {
    const index = this.pending.findIndex((entry) => entry.cmd === cmd)
    if (index < 0) throw new Error(`no pending call of ${cmd}`)
    const [entry] = this.pending.splice(index, 1)
    if ('resolve' in outcome) entry.resolve(outcome.resolve)
    else entry.reject(outcome.reject)
  }

  emit(event: string, payload: unknown = null): void {
    if (!knownEvents.has(event)) throw new Error(`unknown event ${event}`)
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload })
  }

  private invoke(cmd: string, args: unknown, body?: ArrayBuffer): Promise<unknown> {
    const argObject = (args ?? {}) as Record<string, unknown>
    this.calls.push(body === undefined ? { cmd, args: argObject } : { cmd, args: argObject, body })
    if (!knownNames.has(cmd)) return Promise.reject(`Command ${cmd} not found`)
    const handler = this.handlers[cmd]
    if (handler) {
      try {
        return Promise.resolve(handler(argObject))
      } catch (error) {
        return Promise.reject(error)
      }
    }
    const answer = this.answers[cmd] ?? { resolve: null }
    if ('pending' in answer) {
      return new Promise((resolve, reject) => this.pending.push({ cmd, resolve, reject }))
    }
    if ('reject' in answer) return Promise.reject(answer.reject)
    return Promise.resolve(structuredClone(answer.resolve))
  }

  private listen(
    event: string,
    handler: (event: { event: string; payload: unknown }) => void,
  ): Promise<() => void> {
    this.listened.push(event)
    if (this.failListen.has(event)) return Promise.reject(`cannot listen to ${event}`)
    if (!knownEvents.has(event)) return Promise.reject(`unknown event ${event}`)
    let set = this.listeners.get(event)
    if (!set) this.listeners.set(event, (set = new Set()))
    set.add(handler)
    return Promise.resolve(() => set.delete(handler))
  }
}
