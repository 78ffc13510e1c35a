// Sizes of the built script and stylesheet: raw (as served), brotli-compressed (quality 11, as
// stored in the host's asset table) and gzip-compressed (level 9, for comparison with other
// builds). Run: node bench/asset-sizes.mjs   (from ui/)
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { buildInterface } from '../browser/support.mjs';

const built = await buildInterface();
try {
  const assets = join(built.outDir, 'assets');
  for (const name of (await readdir(assets)).filter((file) => /\.(js|css)$/.test(file)).sort()) {
    const bytes = await readFile(join(assets, name));
    const compressed = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
    const gzipped = gzipSync(bytes, { level: 9 });
    console.log(`${name}: ${bytes.length} bytes raw, ${compressed.length} bytes brotli, ${gzipped.length} bytes gzip`);
  }
} finally {
  await built.remove();
}
