import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// The launcher's version is written once, in the top-level CMakeLists.txt; the footer shows it.
// The CMake build hands it over as KESTRUNE_VERSION; a build or test run by hand reads the file.
function launcherVersion(): string {
  const version = /^\d+(?:\.\d+){0,3}$/;
  const given = process.env.KESTRUNE_VERSION;
  if (given !== undefined) {
    if (!version.test(given)) throw new Error(`KESTRUNE_VERSION is not a version: ${JSON.stringify(given)}`);
    return given;
  }
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found = /\bproject\s*\(\s*Kestrune\s[^)]*?\bVERSION\s+(\d+(?:\.\d+){0,3})\b/.exec(cmake);
  if (!found) throw new Error('../CMakeLists.txt has no project(Kestrune VERSION ...) line');
  return found[1];
}

// The host embeds ui/dist byte for byte, so the output must be self-contained:
// no inlined data URLs for fonts (the policy allows fonts only from 'self') and
// one script and one stylesheet with content-hashed names.
export default defineConfig({
  base: '/',
  define: { __APP_VERSION__: JSON.stringify(launcherVersion()) },
  // JSX becomes h(type, props, ...children): children as arguments rather than a property of
  // a copied props object keep the script about a kilobyte smaller. tsconfig.json keeps the
  // automatic runtime for type checking, which checks the same JSX against the same types.
  oxc: {
    jsx: { runtime: 'classic', pragma: 'h', pragmaFrag: 'Fragment', development: false },
    jsxInject: `import { h, Fragment } from 'preact'`,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        // Preact's published build already renames its private fields to "__" and one letter
        // ("__k", "__e", "__H" ...), some 300 uses; one letter each saves about 650 bytes. Only
        // Preact's own code, bundled here in full, reads them; its public "__html" and every name
        // of ours or of the host's (e.g. "__KESTRUNE_BRIDGE__") are longer and stay as written.
        // Some of these fields sit on DOM elements, so the new names avoid the one-letter
        // properties SVG elements own (read-only there: writing one would throw).
        minify: { mangleProps: { include: /^__[A-Za-z]?$/, reserved: ['r', 'x', 'y'] } },
      },
    },
  },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  test: {
    // One file per core, not Vitest's one fewer: the browser files mostly wait on chromium, and
    // on two cores one worker ran them one after the other (101 s for the run against 78 s).
    maxWorkers: availableParallelism(),
    projects: [
      {
        extends: true,
        test: { name: 'logic', environment: 'node', include: ['src/**/*.test.ts'] },
      },
      {
        extends: true,
        test: { name: 'views', environment: 'happy-dom', include: ['src/**/*.test.tsx'] },
      },
      {
        extends: true,
        test: {
          name: 'browser',
          environment: 'node',
          include: ['browser/**/*.browser.test.ts'],
          testTimeout: 60_000,
          hookTimeout: 180_000,
        },
      },
    ],
  },
});
