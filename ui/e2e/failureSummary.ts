// A last block for logs that keep only the end of a run (CTest's): one line per failed case,
// or per file or hook that failed outside a case, with the first line of its reason, in plain
// text. Vitest's own report above it keeps the stacks and diffs.
import type { Reporter, SerializedError, TestModule } from 'vitest/node'

const firstLine = (error: { message?: string; name?: string } | undefined): string =>
  (error?.message ?? error?.name ?? 'no reason given').split('\n')[0]

export default class FailureSummary implements Reporter {
  onTestRunEnd(
    testModules: ReadonlyArray<TestModule>,
    unhandledErrors: ReadonlyArray<SerializedError>,
  ): void {
    const lines: string[] = []
    for (const module of testModules) {
      for (const error of module.errors())
        lines.push(`${module.relativeModuleId}: ${firstLine(error)}`)
      for (const suite of module.children.allSuites())
        for (const error of suite.errors())
          lines.push(`${module.relativeModuleId} > ${suite.fullName}: ${firstLine(error)}`)
      for (const test of module.children.allTests('failed')) {
        const result = test.result()
        const reason = result.state === 'failed' ? firstLine(result.errors[0]) : ''
        lines.push(`${module.relativeModuleId} > ${test.fullName}: ${reason}`)
      }
    }
    for (const error of unhandledErrors) lines.push(`unhandled: ${firstLine(error)}`)
    if (lines.length === 0) return
    process.stdout.write(`\nFailed (${lines.length}):\n${lines.map((l) => `  ${l}\n`).join('')}`)
  }
}
