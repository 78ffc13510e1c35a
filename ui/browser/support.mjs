// Shared by the browser tests and the benchmarks: build the interface into a temporary folder,
// serve it on loopback under the same Content-Security-Policy the host sends, and start
// Debian's chromium through playwright-core.
import { createHash } from 'node:crypto';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';

export const uiRoot = fileURLToPath(new URL('..', import.meta.url));
const policyFile = fileURLToPath(new URL('../../src/content-security-policy.txt', import.meta.url));

const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

/** Builds the interface with its own Vite configuration into a fresh temporary folder. */
export async function buildInterface() {
  const outDir = await mkdtemp(join(tmpdir(), 'kestrune-ui-'));
  await build({ root: uiRoot, logLevel: 'silent', build: { outDir, emptyOutDir: true } });
  return { outDir, remove: () => rm(outDir, { recursive: true, force: true }) };
}

/** The policy the host sends for the index document: the configured text plus the script's hash. */
export async function documentPolicy(outDir) {
  const policy = (await readFile(policyFile, 'utf8')).trim();
  const scripts = (await readdir(join(outDir, 'assets'))).filter((name) => name.endsWith('.js'));
  const sources = await Promise.all(
    scripts.map(async (name) => {
      const digest = createHash('sha256').update(await readFile(join(outDir, 'assets', name))).digest('base64');
      return `'sha256-${digest}'`;
    }),
  );
  return policy.replace(/(^|; )script-src ([^;]*)/, (_match, lead, list) => `${lead}script-src ${[list, ...sources].join(' ')}`);
}

/** Serves a built interface on 127.0.0.1 the way the host does: unknown paths get the index document. */
export async function serveInterface(outDir) {
  const policy = await documentPolicy(outDir);
  const root = resolve(outDir);
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || path.endsWith('/')) file = join(root, 'index.html');
    let body;
    try {
      body = await readFile(file);
    } catch {
      file = join(root, 'index.html');
      body = await readFile(file);
    }
    const headers = { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' };
    if (file.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    policy,
    close: () => new Promise((done) => server.close(done)),
  };
}

/** Debian's chromium with a new empty profile; the flags keep it off this machine's closed network. */
export async function launchChromium() {
  const profile = await mkdtemp(join(tmpdir(), 'kestrune-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1280, height: 800 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
