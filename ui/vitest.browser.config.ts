import { defineConfig } from 'vitest/config'

// Real-browser suites: the built page in Debian's Chromium, driven by playwright-core.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    globalSetup: ['e2e/globalSetup.ts'],
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
    // The default report, then the failed cases in plain text where CTest's log keeps them.
    reporters: ['default', './e2e/failureSummary.ts'],
  },
})
