import { defineConfig } from 'vite';

// The host embeds ui/dist byte for byte, so the output must be self-contained:
// no inlined data URLs for fonts (the policy allows fonts only from 'self') and
// one script and one stylesheet with content-hashed names.
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
