// The interface for keyboard, screen reader, zoom, forced colours and reduced motion, in chromium:
// axe-core on every route in every update state at both window sizes, and keys pressed as a
// person would press them.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { reachState, ROUTES, startInterfaceSession, visitRoute } from './interface-session';
import type { Scenario } from './shell-stand-in';
import { newerRelease } from '../src/testing/versions';

const axeSource = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const reports = fileURLToPath(new URL('../../build/accessibility/', import.meta.url));

// The smallest window, 1280x800, is 640x400 CSS pixels at 200 % zoom.
const SIZES = [
  { width: 1280, height: 800 },
  { width: 640, height: 400 },
] as const;

// Every state the banner and the footer status can show.
const STATES: Scenario[] = [
  'browser',
  'idle',
  'checking',
  'current',
  'check-error',
  'available',
  'installing',
  'installing-unsized',
  'install-error',
];

let session: Awaited<ReturnType<typeof startInterfaceSession>>;
let blank: Page;

beforeAll(async () => {
  session = await startInterfaceSession();
  blank = await session.context.newPage();
  await mkdir(reports, { recursive: true });
});

afterAll(() => session?.close());

interface AxeNode {
  target: string[];
}
interface AxeResult {
  id: string;
  nodes: AxeNode[];
}

interface Axe {
  run(context: Document, options: object): Promise<never>;
}

/** axe-core's WCAG 2.1 A and AA rules and its best practices, over the whole document. */
async function runAxe(page: Page): Promise<{ violations: AxeResult[]; incomplete: AxeResult[] }> {
  // Evaluated by the browser's inspector, which the page's policy does not govern.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  return page.evaluate(() =>
    (window as unknown as { axe: Axe }).axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
      resultTypes: ['violations', 'incomplete'],
    }),
  );
}

const luminance = (channels: number[]) => {
  const [r, g, b] = channels.map((value) => {
    const c = value / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};

/**
 * The contrast axe cannot decide (text over the landscape art or a gradient), measured by pixels:
 * the box of the element's text is photographed with every text on the page made transparent, and
 * the text's colour is compared with the background pixel nearest to it in luminance. Gives the
 * shortfall, or nothing when it passes.
 */
async function contrastShortfall(page: Page, selector: string): Promise<string | undefined> {
  const text = await page.$eval(selector, (element) => {
    element.scrollIntoView({ block: 'center' });
    const computed = getComputedStyle(element);
    const range = document.createRange();
    range.selectNodeContents(element);
    const rect = range.getBoundingClientRect();
    const size = parseFloat(computed.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(computed.fontWeight) >= 700);
    const color = computed.color.match(/[\d.]+/g)!.map(Number);
    const textless = new CSSStyleSheet();
    textless.replaceSync('* { color: transparent !important; text-shadow: none !important; }');
    document.adoptedStyleSheets = [textless];
    return { color, large, rect: { x: rect.x, y: rect.y, width: rect.width, height: rect.height } };
  });
  const clip = {
    x: Math.max(0, text.rect.x),
    y: Math.max(0, text.rect.y),
    width: Math.min(text.rect.width, page.viewportSize()!.width - Math.max(0, text.rect.x)),
    height: Math.min(text.rect.height, page.viewportSize()!.height - Math.max(0, text.rect.y)),
  };
  const png = await page.screenshot({ clip });
  await page.evaluate(() => (document.adoptedStyleSheets = []));
  const pixels = await decodePixels(png);
  const target = luminance(text.color);
  const nearest = pixels.reduce((best, pixel) => (Math.abs(luminance(pixel) - target) < Math.abs(luminance(best) - target) ? pixel : best));
  const [lighter, darker] = [target, luminance(nearest)].sort((a, b) => b - a);
  const ratio = (lighter + 0.05) / (darker + 0.05);
  const needed = text.large ? 3 : 4.5;
  return ratio >= needed ? undefined : `${selector}: ${ratio.toFixed(2)} against rgb(${nearest.join(', ')}), ${needed} needed`;
}

/** The distinct colours of a PNG, decoded by the browser in a blank page (no policy there). */
async function decodePixels(png: Buffer): Promise<number[][]> {
  return blank.evaluate(async (base64) => {
      const bytes = Uint8Array.from(atob(base64), (char) => char.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d')!;
      context.drawImage(bitmap, 0, 0);
      const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
      const seen = new Set<number>();
      for (let index = 0; index < data.length; index += 4) seen.add((data[index] << 16) | (data[index + 1] << 8) | data[index + 2]);
      return [...seen].map((rgb) => [rgb >> 16, (rgb >> 8) & 255, rgb & 255]);
  }, png.toString('base64'));
}

/**
 * Where the focus is, and whether its ring sits wholly inside the window and clear of the sticky
 * header: a feed card's ring goes round the whole card, not just round its title's link.
 */
const focusShown = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement!;
    const rect = (element.closest('.feature, .update-row') ?? element).getBoundingClientRect();
    const header = document.querySelector('header.top')!;
    const top = header.contains(element) ? 0 : header.getBoundingClientRect().bottom;
    const visible = rect.top >= top && rect.bottom <= innerHeight && rect.left >= 0 && rect.right <= innerWidth;
    return { tag: element.tagName, text: element.textContent!.trim(), visible };
  });

describe('the interface for every user, in chromium', () => {
  it('has no axe violation on any route, in any update state, at either size, nor sideways scroll', async () => {
    const findings: string[] = [];
    const table: string[] = [];
    // The art behind a text is the same in every update state: measured once per route and size.
    const measured = new Map<string, string | undefined>();
    for (const scenario of STATES) {
      for (const size of SIZES) {
        const { page } = await session.open('', { ...size, scenario });
        await reachState(page, scenario);
        for (const route of ROUTES) {
          await visitRoute(page, route);
          const where = `${route.name}, ${scenario}, ${size.width}x${size.height}`;
          const { violations, incomplete } = await runAxe(page);
          for (const { id, nodes } of violations) findings.push(`${where}: ${id} at ${nodes.map((node) => node.target.join(' ')).join(', ')}`);
          for (const { id, nodes } of incomplete) {
            if (id !== 'color-contrast') continue;
            for (const node of nodes) {
              const selector = node.target.join(' ');
              const key = `${route.name} ${size.width} ${selector}`;
              if (!measured.has(key)) measured.set(key, await contrastShortfall(page, selector));
              const shortfall = measured.get(key);
              if (shortfall) findings.push(`${where}: contrast ${shortfall}`);
            }
          }
          const sideways = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
          if (sideways > 0) findings.push(`${where}: ${sideways}px sideways scroll`);
          table.push(`${route.name}\t${scenario}\t${size.width}x${size.height}\t${violations.length}`);
        }
        await page.close();
      }
    }
    await writeFile(`${reports}axe.tsv`, `route\tstate\tsize\tviolations\n${table.join('\n')}\n`);
    expect(findings).toEqual([]);
  }, 600_000);

  it.each(SIZES)('keeps the focus on the result of each update action, pressed from the keyboard, at $width x $height', async (size) => {
    const { page } = await session.open('#/', { ...size, scenario: 'installing-unsized' });
    await reachState(page, 'available');
    // From the top of the document: the four navigation links, then the banner's button.
    for (let press = 0; press < 5; press += 1) await page.keyboard.press('Tab');
    expect(await focusShown(page)).toEqual({ tag: 'BUTTON', text: 'Update and restart', visible: true });

    await page.keyboard.press('Enter');
    await page.waitForSelector('progress');
    expect(await focusShown(page)).toEqual({ tag: 'SPAN', text: `Updating to Kestrune ${newerRelease}…`, visible: true });

    await page.evaluate(() => (window as unknown as { __failDownload(text: string): void }).__failDownload('the connection was reset'));
    await page.waitForSelector('[role="alert"]');
    expect(await focusShown(page)).toMatchObject({ tag: 'SPAN', text: expect.stringMatching(/^The update could not be installed\./), visible: true });

    await page.keyboard.press('Tab');
    expect(await focusShown(page)).toEqual({ tag: 'BUTTON', text: 'Dismiss', visible: true });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => !document.querySelector('.update-banner'));
    expect(await focusShown(page)).toEqual({ tag: 'H1', text: 'Brackenmoor', visible: true });
    await page.keyboard.press('Tab');
    expect(await focusShown(page)).toEqual({ tag: 'A', text: 'View game', visible: true });
    await page.close();
  });

  it.each(SIZES)('keeps the focus in the footer through a failed check and shows its reason, at $width x $height', async (size) => {
    const { page } = await session.open('#/library', { ...size, scenario: 'check-error' });
    await reachState(page, 'current');
    // Backwards from the top of the document wraps round to the last control.
    await page.keyboard.press('Shift+Tab');
    expect(await focusShown(page)).toEqual({ tag: 'BUTTON', text: 'Check for updates', visible: true });

    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.textContent === 'Could not check for updates');
    expect(await focusShown(page)).toMatchObject({ tag: 'SPAN', visible: true });
    const reason = page.locator('.failure-reason');
    expect(await reason.textContent()).toBe('error sending request: connection refused');
    const box = (await reason.boundingBox())!;
    expect(box.width).toBeGreaterThan(100);
    expect(box.x + box.width).toBeLessThanOrEqual(size.width);

    await page.keyboard.press('Tab');
    expect(await focusShown(page)).toEqual({ tag: 'BUTTON', text: 'Check for updates', visible: true });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'status');
    await page.close();
  });

  it.each(SIZES)('opens a post from anywhere on its card, stops Tab once per card and rings the whole card, at $width x $height', async (size) => {
    const updates = ROUTES.find((route) => route.name === 'updates')!;
    const { page } = await session.open(updates.hash, size);
    const cards = await page.$$eval('.feature, .update-row', (found) =>
      found.map((card) => ({ href: card.querySelector('a')!.getAttribute('href')!, title: card.querySelector('a')!.textContent! })),
    );
    expect(cards).toHaveLength(3);

    // Near the corners, on the meta line, the summary, the thumbnail and the arrow (none is the
    // link); beside the card, where a click opens nothing.
    const PARTS = ['top left', 'bottom right', 'meta', 'summary', 'thumbnail', 'arrow', 'beside'] as const;
    const missed: string[] = [];
    for (const [index, card] of cards.entries()) {
      for (const where of PARTS) {
        const point = await page.evaluate(
          ([at, part]) => {
            const element = document.querySelectorAll('.feature, .update-row')[at];
            element.scrollIntoView({ block: 'end' });
            const box = element.getBoundingClientRect();
            const centre = (selector: string) => {
              const inner = element.querySelector(selector)?.getBoundingClientRect();
              return inner && { x: inner.x + inner.width / 2, y: inner.y + inner.height / 2 };
            };
            return {
              'top left': { x: box.left + 6, y: box.top + 6 },
              'bottom right': { x: box.right - 6, y: box.bottom - 6 },
              meta: centre('small'),
              summary: centre('p, .summary'),
              thumbnail: centre('.thumb'),
              arrow: centre(':scope > [aria-hidden]:last-child'),
              beside: { x: box.left - 12, y: box.top + box.height / 2 },
            }[part];
          },
          [index, where] as const,
        );
        if (!point) continue;
        await page.mouse.click(point.x, point.y);
        const expected = where === 'beside' ? updates.hash : card.href;
        // A route change is synchronous with the click; a click that opened nothing leaves the hash.
        const reached = await page.evaluate(() => location.hash);
        if (reached !== expected) missed.push(`${card.title}, ${where}: ${reached}`);
        if (reached !== updates.hash) await visitRoute(page, updates);
      }
    }
    expect(missed).toEqual([]);

    const ring = (selector: string) =>
      page.$eval(selector, (element) => {
        const computed = getComputedStyle(element);
        return `${computed.outlineStyle} ${computed.outlineWidth} ${computed.outlineColor} ${computed.outlineOffset}`;
      });
    const stops: string[] = [];
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    for (let press = 0; press < 40; press += 1) {
      await page.keyboard.press('Tab');
      const focus = await focusShown(page);
      if (focus.tag === 'BODY') break;
      const card = await page.evaluate(() => document.activeElement!.closest('.feature, .update-row')?.className);
      if (card === undefined) continue;
      stops.push(focus.text);
      const selector = `.${card.split(' ')[0]}:has(:focus)`;
      expect([await ring(selector), await ring(`${selector} a`)]).toEqual(['solid 3px rgb(166, 216, 255) 5px', expect.stringMatching(/^none /)]);
    }
    expect(stops).toEqual(cards.map((card) => card.title));

    // A pointer pressed on the visible part of a card cut off by the window's bottom edge: the
    // link takes the focus, with no ring and no scroll, and the release opens the post.
    await visitRoute(page, ROUTES.find((route) => route.name === 'home')!);
    const pressAt = await page.evaluate(() => {
      const feature = document.querySelector('.feature')!;
      scrollTo(0, scrollY + feature.getBoundingClientRect().bottom - innerHeight - 40);
      const box = feature.getBoundingClientRect();
      return { x: box.left + 40, y: innerHeight - 4, scrolled: scrollY, cut: box.top < innerHeight - 4 && box.bottom > innerHeight };
    });
    expect(pressAt.cut).toBe(true);
    await page.mouse.move(pressAt.x, pressAt.y);
    await page.mouse.down();
    expect(await page.evaluate(() => [document.activeElement!.textContent, scrollY])).toEqual([cards[0].title, pressAt.scrolled]);
    expect(await ring('.feature')).toMatch(/^none /);
    await page.mouse.up();
    expect(await page.evaluate(() => location.hash)).toBe(cards[0].href);
    await page.close();
  });

  it('never leaves the focus under the sticky header or outside the window at 640x400, forwards or backwards', async () => {
    const hidden: string[] = [];
    const { page } = await session.open('#/', { width: 640, height: 400, scenario: 'available' });
    for (const route of ROUTES) {
      await visitRoute(page, route);
      for (const key of ['Tab', 'Shift+Tab']) {
        await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
        for (let press = 0; press < 40; press += 1) {
          await page.keyboard.press(key);
          const focus = await focusShown(page);
          if (focus.tag === 'BODY') break;
          if (!focus.visible) hidden.push(`${route.name}, ${key}: ${focus.tag} "${focus.text}"`);
        }
      }
    }
    await page.close();
    expect(hidden).toEqual([]);
  }, 120_000);

  it('keeps the current link and every button apart in forced colours', async () => {
    const { page } = await session.open('#/updates', { scenario: 'check-error' });
    await page.emulateMedia({ forcedColors: 'active' });
    await reachState(page, 'current');
    const edges = await page.evaluate(() => {
      const background = getComputedStyle(document.body).backgroundColor;
      const bottom = (element: Element) => getComputedStyle(element).borderBottomColor;
      const buttons = [...document.querySelectorAll('button')].map((button) => {
        const computed = getComputedStyle(button);
        return [button.textContent, computed.borderTopWidth !== '0px' && computed.borderTopColor !== background];
      });
      return {
        current: bottom(document.querySelector('nav a[aria-current]')!),
        others: [...document.querySelectorAll('nav a:not([aria-current])')].map(bottom),
        background,
        buttons,
      };
    });
    expect(edges.others.every((colour) => colour === edges.background)).toBe(true);
    expect(edges.current).not.toBe(edges.background);
    expect(edges.buttons).toEqual([['Check for updates', true]]);
    await page.close();

    const banner = await session.open('#/', { scenario: 'available' });
    await banner.page.emulateMedia({ forcedColors: 'active' });
    await reachState(banner.page, 'available');
    const edged = await banner.page.$eval('.update-banner button', (button) => getComputedStyle(button).borderTopStyle);
    expect(edged).toBe('solid');
    await banner.page.close();
  });

  it('stills the indeterminate progress bar under reduced motion', async () => {
    const frames = async (page: Page) => {
      const bar = page.locator('.update-banner progress');
      const first = await bar.screenshot();
      // Wait for frames the screen has drawn, not for a time.
      await page.evaluate(() => new Promise((done) => {
        let left = 20;
        const next = () => (--left ? requestAnimationFrame(next) : done(undefined));
        requestAnimationFrame(next);
      }));
      return first.equals(await bar.screenshot());
    };
    const moving = await session.open('#/', { scenario: 'installing-unsized' });
    await reachState(moving.page, 'installing-unsized');
    expect(await frames(moving.page)).toBe(false);
    await moving.page.close();

    const still = await session.open('#/', { scenario: 'installing-unsized' });
    await still.page.emulateMedia({ reducedMotion: 'reduce' });
    await reachState(still.page, 'installing-unsized');
    expect(await frames(still.page)).toBe(true);
    expect(await still.page.evaluate(() => document.getAnimations().length)).toBe(0);
    await still.page.close();
  });
});
