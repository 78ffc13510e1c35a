// The built interface in Debian's chromium, served on loopback with the host's policy header.
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { currentVersion, newerRelease } from '../src/testing/versions';
import { reachState, ROUTES, startInterfaceSession, visitRoute, type OpenOptions } from './interface-session';

const screenshots = fileURLToPath(new URL('../../build/screenshots/', import.meta.url));
const bridgeScript = fileURLToPath(new URL('../../src/shell/bridge.js', import.meta.url));

// A WebView2-style host for the real bridge script: it speaks the script's wire format over
// window.chrome.webview, accepts only channels it was told of, offers `release` and sends the
// download's progress as one batch in reverse order. The test fails the download through
// window.__failDownload(text).
function installWebView2Host({ current, release }: { current: string; release: string }) {
  const page = window as unknown as Record<string, unknown> & { chrome?: Record<string, unknown> };
  const target = new EventTarget();
  const post = (data: unknown) => setTimeout(() => target.dispatchEvent(new MessageEvent('message', { data })));
  const announced = new Set<number>();
  const requests: Array<{ id: number; cmd: string; args: Record<string, unknown>; channels: number[] }> = [];
  page.__hostRequests = requests;
  page.chrome ??= {};
  page.chrome.webview = {
    postMessage(text: string) {
      const request = JSON.parse(text) as (typeof requests)[number];
      requests.push(request);
      for (const id of request.channels) announced.add(id);
      if (request.cmd === 'plugin:updater|check') {
        post({ id: request.id, result: { rid: 1, currentVersion: current, version: release, date: null, body: null, rawJson: {} } });
      } else if (request.cmd === 'plugin:updater|download_and_install') {
        const channel = Number(String(request.args.onEvent).slice('__CHANNEL__:'.length));
        if (!announced.has(channel)) {
          post({ id: request.id, error: `channel ${channel} was never announced` });
          return;
        }
        post({
          batch: [
            [channel, 1, { event: 'Progress', data: { chunkLength: 420 } }],
            [channel, 0, { event: 'Started', data: { contentLength: 1000 } }],
          ],
        });
        page.__failDownload = (text: string) => post({ id: request.id, error: text });
      } else {
        post({ id: request.id, error: `command ${request.cmd} not found` });
      }
    },
    addEventListener: (type: string, listener: EventListener) => target.addEventListener(type, listener),
  };
}

let session: Awaited<ReturnType<typeof startInterfaceSession>>;
let baseUrl = '';
let indexDocument = '';

beforeAll(async () => {
  session = await startInterfaceSession();
  baseUrl = session.baseUrl;
  indexDocument = await readFile(join(session.outDir, 'index.html'), 'utf8');
  await mkdir(screenshots, { recursive: true });
});

afterAll(() => session?.close());

const open = (hash: string, options?: OpenOptions) => session.open(hash, options);

// The policy reports what it blocks; styles set through the DOM's style objects it does not see.
async function expectWithinPolicy(page: Page) {
  expect(await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)).toEqual([]);
  expect(await page.$$('[style], style, script:not([src])')).toEqual([]);
}

const style = (page: Page, selector: string, properties: string[]) =>
  page.$eval(
    selector,
    (element, names) => {
      const computed = getComputedStyle(element);
      return Object.fromEntries(names.map((name) => [name, computed.getPropertyValue(name)]));
    },
    properties,
  );

describe('the interface in chromium', () => {
  const banners = ['available', 'installing', 'install-error'] as const;

  it('builds an index document with one hashed module script and one hashed stylesheet', () => {
    const head = indexDocument.slice(indexDocument.indexOf('<head>'), indexDocument.indexOf('</head>'));
    expect(head.match(/<script[^>]*>/g)).toEqual([
      expect.stringMatching(/^<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js">$/),
    ]);
    expect(head.match(/<link rel="stylesheet"[^>]*>/g)).toEqual([
      expect.stringMatching(/^<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">$/),
    ]);
    expect(indexDocument).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
    expect(indexDocument).not.toMatch(/<style|style=/);
  });

  it.each([1280, 400])('draws every page and banner state at %ipx within the policy', async (width) => {
    for (const { name, hash } of ROUTES) {
      const { page, requests } = await open(hash, { width });
      await page.screenshot({ path: `${screenshots}${name}-${width}.png` });
      await expectWithinPolicy(page);
      expect(requests.every((url) => url.startsWith(baseUrl))).toBe(true);
      await page.close();
    }
    for (const scenario of banners) {
      const { page } = await open('', { width, scenario });
      await reachState(page, scenario);
      await page.screenshot({ path: `${screenshots}banner-${scenario}-${width}.png` });
      await expectWithinPolicy(page);
      await page.close();
    }
  }, 120_000);

  it('shows the banner texts the host’s answers call for', async () => {
    const { page } = await open('', { scenario: 'installing' });
    await reachState(page, 'installing');
    expect(await page.textContent('.update-banner span')).toBe(`Updating to Kestrune ${newerRelease}… 42%`);
    expect(await style(page, '.update-banner progress', ['width', 'accent-color'])).toEqual({
      width: '180px',
      'accent-color': 'rgb(181, 220, 255)',
    });
    await page.close();

    const failed = await open('', { scenario: 'install-error' });
    await reachState(failed.page, 'install-error');
    expect(await failed.page.textContent('.update-banner.error span')).toBe(
      'The update could not be installed. Your current version still works. Reason: signature verification failed: the installer does not match its signature.',
    );
    await failed.page.close();
  });

  it('loads the Poppins faces from its own origin, woff2 first', async () => {
    const { page, requests } = await open('#/library');
    expect(await page.evaluate(() => [400, 600, 800].map((weight) => document.fonts.check(`${weight} 15px Poppins`)))).toEqual([
      true,
      true,
      true,
    ]);
    const fonts = requests.filter((url) => /poppins/.test(url));
    expect(fonts.length).toBeGreaterThan(0);
    expect(fonts.every((url) => url.startsWith(`${baseUrl}assets/`) && url.endsWith('.woff2'))).toBe(true);
    await page.close();
  });

  it('applies the key rules of the stylesheet', async () => {
    const { page } = await open('#/updates');
    expect(await style(page, 'html', ['font-size', 'color-scheme'])).toEqual({ 'font-size': '15px', 'color-scheme': 'dark' });
    expect(await style(page, 'body', ['background-color', 'margin'])).toEqual({
      'background-color': 'rgb(20, 26, 41)',
      margin: '0px',
    });
    expect(await style(page, 'header.top', ['position', 'min-height', 'z-index', 'background-color'])).toEqual({
      position: 'sticky',
      'min-height': '73px',
      'z-index': '1',
      'background-color': 'rgb(16, 21, 35)',
    });
    expect(await style(page, 'nav a[aria-current="page"]', ['color', 'border-bottom'])).toEqual({
      color: 'rgb(247, 245, 255)',
      'border-bottom': '2px solid rgb(175, 189, 255)',
    });
    expect(await style(page, 'nav a:not([aria-current])', ['color', 'border-bottom-color'])).toEqual({
      color: 'rgb(189, 199, 220)',
      'border-bottom-color': 'rgba(0, 0, 0, 0)',
    });
    expect(await style(page, '.archive h1', ['font-size'])).toEqual({ 'font-size': '60px' });

    const night = await style(page, '.thumb.night', ['background-image']);
    expect(night['background-image']).toMatch(/^linear-gradient\(135deg, rgba\(72, 51, 161, 0\.2\), rgba\(22, 24, 65, 0\.6\)\), url\(".*\/ridge\.svg"\)$/);
    const ridge = await style(page, '.feature.ridge', ['background-image']);
    expect(ridge['background-image']).toMatch(/^linear-gradient\([^)]*\)[^,]*, [^)]*\)[^,]*, [^)]*\)[^)]*\), url\(".*\/ridge\.svg"\)$/);
    await page.close();

    const post = await open('#/updates/release-path');
    const hero = await style(post.page, 'header.article-hero.dusk', ['background-image', 'padding-left']);
    expect(hero['background-image'].match(/linear-gradient|url\(/g)).toEqual(['linear-gradient', 'linear-gradient', 'url(']);
    expect(hero['padding-left']).toBe('100px'); // half of 1280 less 540 beats clamp(22px, 6vw, 82px)
    await post.page.close();
  });

  it('puts the feed side by side at 711px and stacks it at 710px', async () => {
    const layout = async (width: number) => {
      const { page } = await open('#/updates', { width });
      const [feature, rows] = await Promise.all([page.$eval('.feature', (e) => e.getBoundingClientRect().toJSON()), page.$eval('.rows', (e) => e.getBoundingClientRect().toJSON())]);
      await page.close();
      return { feature, rows };
    };
    const wide = await layout(711);
    expect(wide.rows.left).toBeGreaterThan(wide.feature.right);
    expect(wide.rows.top).toBe(wide.feature.top);
    const narrow = await layout(710);
    expect(narrow.rows.left).toBe(narrow.feature.left);
    expect(narrow.rows.top).toBeGreaterThanOrEqual(narrow.feature.bottom);
  });

  it('rings keyboard focus but not a mouse click, and never the page heading', async () => {
    const { page } = await open('#/library');
    const focused = () =>
      page.evaluate(() => {
        const element = document.activeElement!;
        const computed = getComputedStyle(element);
        return { text: element.textContent, outline: `${computed.outlineStyle} ${computed.outlineWidth} ${computed.outlineColor} ${computed.outlineOffset}` };
      });

    await page.click('nav >> text=Library');
    expect(await focused()).toMatchObject({ text: 'Library', outline: expect.stringMatching(/^none /) });

    await page.keyboard.press('Tab');
    expect(await focused()).toEqual({ text: 'Events', outline: 'solid 3px rgb(166, 216, 255) 5px' });

    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
    expect(await focused()).toMatchObject({ text: 'Events', outline: expect.stringMatching(/^none /) });
    expect(await page.getAttribute('main h1', 'tabindex')).toBe('-1');

    await page.click('nav >> text=Updates');
    await page.waitForFunction(() => document.activeElement?.textContent === 'Updates' && document.activeElement.tagName === 'H1');
    expect(await focused()).toMatchObject({ outline: expect.stringMatching(/^none /) });
    await page.close();
  });

  it('lands the focus on the post heading after passing through "Loading…"', async () => {
    const { page } = await open('');
    await page.click('.feature');
    await page.waitForSelector('article h1');
    await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
    expect(await page.evaluate(() => document.activeElement!.textContent)).toBe('A place to come back to');
    await page.close();
  });

  it('keeps the header at the top while the banner scrolls away with the page', async () => {
    const { page } = await open('', { width: 400, scenario: 'available' });
    await reachState(page, 'available');
    await page.evaluate(() => window.scrollTo(0, 300));
    await page.waitForFunction(() => window.scrollY === 300);
    const [header, banner] = await Promise.all([
      page.$eval('header.top', (e) => e.getBoundingClientRect().top),
      page.$eval('.update-banner', (e) => e.getBoundingClientRect().bottom),
    ]);
    expect(header).toBe(0);
    expect(banner).toBeLessThan(0);
    await page.close();
  });

  it('scrolls no page sideways at 320, 360, 390, 400, 441, 710, 711 and 1280px', async () => {
    const widths = [320, 360, 390, 400, 441, 710, 711, 1280];
    const overflows: string[] = [];
    const measure = async (page: Page, what: string) => {
      const { scroll, width } = await page.evaluate(() => ({
        scroll: document.documentElement.scrollWidth,
        width: document.documentElement.clientWidth,
      }));
      if (scroll > width) overflows.push(`${what}: ${scroll - width}px too wide`);
    };

    const { page } = await open('');
    for (const width of widths) {
      await page.setViewportSize({ width, height: 800 });
      for (const route of ROUTES) {
        await visitRoute(page, route);
        await measure(page, `${route.name} at ${width}px`);
      }
    }
    await page.close();

    for (const scenario of ['installing', 'install-error'] as const) {
      const { page } = await open('', { scenario });
      await reachState(page, scenario);
      for (const width of widths) {
        await page.setViewportSize({ width, height: 800 });
        await measure(page, `${scenario} banner at ${width}px`);
      }
      await page.close();
    }
    expect(overflows).toEqual([]);
  }, 120_000);

  it('runs the update banner through the real bridge script over a WebView2-style host', async () => {
    const page = await session.context.newPage();
    await page.addInitScript(installWebView2Host, { current: currentVersion, release: newerRelease });
    await page.addInitScript({ content: await readFile(bridgeScript, 'utf8') });
    await page.goto(baseUrl);

    await page.waitForSelector('.update-banner');
    expect(await page.textContent('.update-banner span')).toBe(`Kestrune ${newerRelease} is available.`);
    await page.click('text=Update and restart');
    await page.waitForFunction(() => document.querySelector('.update-banner span')?.textContent?.endsWith('42%'));
    expect(await page.textContent('.update-banner span')).toBe(`Updating to Kestrune ${newerRelease}… 42%`);

    await page.evaluate(() => (window as unknown as { __failDownload(text: string): void }).__failDownload('The signature verification failed.'));
    await page.waitForSelector('.update-banner.error');
    expect(await page.textContent('.update-banner.error span')).toBe(
      'The update could not be installed. Your current version still works. Reason: The signature verification failed.',
    );
    expect(await page.evaluate(() => (window as unknown as { __hostRequests: unknown }).__hostRequests)).toEqual([
      { id: 1, cmd: 'plugin:updater|check', args: {}, channels: [] },
      { id: 2, cmd: 'plugin:updater|download_and_install', args: { onEvent: '__CHANNEL__:1', rid: 1 }, channels: [1] },
    ]);
    await page.close();
  });
});
