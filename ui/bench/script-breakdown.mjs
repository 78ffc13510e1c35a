// What the built script is made of: its raw bytes per source module, read from a source map of
// the same production build. Bytes the map ties to no module (glue the bundler writes) are
// listed as "(bundler)". Run: node bench/script-breakdown.mjs   (from ui/)
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { build } from 'vite';
import { uiRoot } from '../browser/support.mjs';

const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

/** The numbers of one mapping segment, from its base64 VLQ text. */
function decodeSegment(text) {
  const values = [];
  let value = 0;
  let shift = 0;
  for (const letter of text) {
    const digit = BASE64.indexOf(letter);
    value += (digit & 31) << shift;
    if (digit & 32) {
      shift += 5;
      continue;
    }
    values.push(value & 1 ? -(value >>> 1) : value >>> 1);
    value = shift = 0;
  }
  return values;
}

/** Bytes of `code` per source, following the map's segments line by line. */
function bytesPerSource(code, map) {
  const lines = code.split('\n');
  const totals = new Map();
  const add = (name, count) => totals.set(name, (totals.get(name) ?? 0) + count);
  let source = 0;
  map.mappings.split(';').forEach((line, index) => {
    const text = lines[index] ?? '';
    let column = 0;
    let owner = '(bundler)';
    // Columns relative to the previous segment on the same line; the source index runs on.
    for (const segment of line ? line.split(',') : []) {
      const [columnStep, sourceStep] = decodeSegment(segment);
      const next = column + columnStep;
      add(owner, Buffer.byteLength(text.slice(column, next)));
      column = next;
      if (sourceStep === undefined) owner = '(bundler)';
      else owner = map.sources[(source += sourceStep)];
    }
    add(owner, Buffer.byteLength(text.slice(column)) + (index < lines.length - 1 ? 1 : 0));
  });
  return totals;
}

/** A package module from its folder in node_modules on (which may sit behind a link), else from ui/. */
function moduleName(source, assets) {
  if (source === '(bundler)') return source;
  const inPackage = /node_modules\/(.*)$/.exec(source);
  return inPackage ? inPackage[1] : relative(uiRoot, join(assets, source));
}

const outDir = await mkdtemp(join(tmpdir(), 'kestrune-ui-'));
try {
  await build({ root: uiRoot, logLevel: 'silent', build: { outDir, emptyOutDir: true, sourcemap: 'hidden' } });
  const assets = join(outDir, 'assets');
  const script = (await readdir(assets)).find((name) => name.endsWith('.js'));
  const code = await readFile(join(assets, script), 'utf8');
  const map = JSON.parse(await readFile(join(assets, `${script}.map`), 'utf8'));
  const rows = [...bytesPerSource(code, map)]
    .filter(([, bytes]) => bytes > 0)
    .map(([source, bytes]) => [moduleName(source, assets), bytes])
    .sort((a, b) => b[1] - a[1]);
  const width = Math.max(...rows.map(([name]) => name.length));
  for (const [name, bytes] of rows) console.log(`${name.padEnd(width)}  ${String(bytes).padStart(6)}`);
  console.log(`${'total'.padEnd(width)}  ${String(Buffer.byteLength(code)).padStart(6)}`);
} finally {
  await rm(outDir, { recursive: true, force: true });
}
