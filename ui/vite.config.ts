import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The user guide's host; the program's build hands its setting over in the environment.
const guideHost = process.env.KESTROVA_GUIDE_HOST || 'kestrova.app'

// One script module and one style sheet under assets/, as the shell's bundle expects.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    __KESTROVA_GUIDE_HOST__: JSON.stringify(guideHost),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: { inlineDynamicImports: true, assetFileNames: 'assets/index-[hash][extname]' },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'eslint/**/*.test.ts'],
    // The default report, then the failed cases in plain text where CTest's log keeps them.
    reporters: ['default', './e2e/failureSummary.ts'],
  },
})
