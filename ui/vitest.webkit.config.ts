import { defineConfig } from 'vitest/config'

// The page in WebKitGTK itself, on an X server of its own (webkit/privateDisplay.ts).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['webkit/**/*.test.ts'],
    globalSetup: ['webkit/globalSetup.ts'],
    testTimeout: 60000,
    hookTimeout: 120000,
    fileParallelism: false,
    // The default report, then the failed cases in plain text where CTest's log keeps them.
    reporters: ['default', './e2e/failureSummary.ts'],
  },
})
