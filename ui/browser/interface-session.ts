// One built interface served on loopback and one chromium for a test file; its pages open with
// the stand-in shell of a scenario and are brought to the update state the scenario shows.
import type { Page } from 'playwright-core';
import { currentVersion, newerRelease } from '../src/testing/versions';
import { installShell, type Scenario } from './shell-stand-in';
import { buildInterface, launchChromium, serveInterface } from './support.mjs';

export interface OpenOptions {
  width?: number;
  height?: number;
  scenario?: Scenario;
}

export async function startInterfaceSession() {
  const cleanups: Array<() => Promise<unknown>> = [];
  const built = await buildInterface();
  cleanups.push(built.remove);
  const server = await serveInterface(built.outDir);
  cleanups.push(server.close);
  const browser = await launchChromium();
  cleanups.push(browser.close);
  const { context } = browser;

  const open = async (hash: string, { width = 1280, height = 800, scenario = 'browser' }: OpenOptions = {}) => {
    const page = await context.newPage();
    await page.setViewportSize({ width, height });
    await page.addInitScript(installShell, { scenario, current: currentVersion, release: newerRelease });
    const requests: string[] = [];
    page.on('request', (request) => requests.push(request.url()));
    await page.goto(`${server.url}${hash}`);
    await page.waitForSelector('main h1');
    await page.waitForFunction(() => !document.querySelector('main')!.textContent!.includes('Loading'));
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    return { page, requests };
  };

  return {
    outDir: built.outDir,
    baseUrl: server.url,
    context,
    open,
    close: async () => {
      for (const cleanup of cleanups.reverse()) await cleanup();
    },
  };
}

const footerReads = (page: Page, label: string) =>
  page.waitForFunction((text) => document.querySelector('.update-status [role="status"]')?.textContent === text, label);

/** Waits for the update state the page's scenario leads to, pressing what a person would press. */
export async function reachState(page: Page, scenario: Scenario) {
  switch (scenario) {
    case 'browser':
      return footerReads(page, 'Updates run in the desktop app');
    case 'idle':
      await page.waitForSelector('.update-status button');
      return footerReads(page, '');
    case 'checking':
      return footerReads(page, 'Checking for updates…');
    case 'current':
      return footerReads(page, 'Up to date');
    case 'check-error':
      await footerReads(page, 'Up to date');
      await page.click('text=Check for updates');
      return footerReads(page, 'Could not check for updates');
    case 'available':
      return page.waitForSelector('.update-banner');
  }
  await page.click('text=Update and restart');
  const shown = { installing: 'progress[value]', 'installing-unsized': 'progress:not([value])', 'install-error': '.update-banner.error' };
  return page.waitForSelector(shown[scenario]);
}

/** Every route of the interface, with the title its page gives the document. */
export const ROUTES = [
  { name: 'home', hash: '#/', title: 'Home' },
  { name: 'library', hash: '#/library', title: 'Library' },
  { name: 'events', hash: '#/events', title: 'Events' },
  { name: 'updates', hash: '#/updates', title: 'Updates' },
  { name: 'post', hash: '#/updates/first-look', title: 'A place to come back to' },
  { name: 'game', hash: '#/games/brackenmoor', title: 'Brackenmoor' },
  { name: 'not-found', hash: '#/nowhere', title: 'Not found' },
] as const;

/** Moves an open page to a route inside its document (quicker than a load) and waits for it. */
export async function visitRoute(page: Page, route: (typeof ROUTES)[number]) {
  await page.evaluate((to) => (window.location.hash = to), route.hash);
  await page.waitForFunction(
    (title) => document.title === `${title} | Kestrune` && !document.querySelector('main')!.textContent!.includes('Loading'),
    route.title,
  );
}
