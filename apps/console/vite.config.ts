import { defineConfig } from 'vitest/config';

// One HTML document, one script, one style sheet and the two bridge modules that the
// script loads on demand inside the desktop window. Everything is served from 'self'
// under a strict content security policy, so nothing may be inlined into the page.
export default defineConfig({
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: true,
  },
  server: { host: '127.0.0.1', port: 5178, strictPort: true },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/setup.ts'],
    // One happy-dom set-up for all files instead of one per file: the suite runs in half the
    // time. Every test starts from the state that tests/setup.ts establishes.
    isolate: false,
    restoreMocks: true,
    unstubGlobals: true,
  },
});
