// An X server of the suite's own. On the test run's shared server other suites show windows,
// take the keyboard (the area overlay holds it while it is up) and own the clipboard, so real
// key presses and clipboard reads of this suite could land in, or come from, another test.
import { spawn, type ChildProcess } from 'node:child_process'
import type { Readable } from 'node:stream'

export interface PrivateDisplay {
  name: string
  stop(): Promise<void>
}

/** Starts Xvfb on a display number it picks itself, once it accepts connections. */
export async function startPrivateDisplay(): Promise<PrivateDisplay> {
  const server: ChildProcess = spawn(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] },
  )
  const number = await new Promise<string>((resolve, reject) => {
    let text = ''
    const announced = server.stdio[3] as Readable
    announced.on('data', (chunk: Buffer) => {
      text += chunk.toString()
      if (text.includes('\n')) resolve(text.trim())
    })
    server.once('error', reject)
    server.once('exit', (code) =>
      reject(new Error(`Xvfb ended (${code}) before it took a display`)),
    )
  })
  return {
    name: `:${number}`,
    stop: () =>
      new Promise<void>((resolve) => {
        if (server.exitCode !== null) return resolve()
        server.once('exit', () => resolve())
        server.kill('SIGTERM')
      }),
  }
}
