// Time from navigation start to the first render of the Home page in headless chromium,
// as the median of ten loads of a fresh build served on loopback under the host's policy.
// Run: node bench/first-render.mjs   (from ui/)
import { buildInterface, launchChromium, serveInterface } from '../browser/support.mjs';

const LOADS = 10;

function watchForHome() {
  // Runs before the document is parsed; the page's clock starts at navigation.
  new MutationObserver((_changes, observer) => {
    if (document.querySelector('#root .hero')) {
      window.__homeRendered = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const built = await buildInterface();
const server = await serveInterface(built.outDir);
const browser = await launchChromium();
try {
  const rendered = [];
  const painted = [];
  for (let load = 0; load < LOADS; load++) {
    const page = await browser.context.newPage();
    await page.addInitScript(watchForHome);
    await page.goto(server.url);
    await page.waitForFunction(() => window.__homeRendered !== undefined);
    await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
    rendered.push(await page.evaluate(() => window.__homeRendered));
    painted.push(await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0].startTime));
    await page.close();
  }
  const format = (values) => values.map((value) => value.toFixed(1)).join(' ');
  console.log(`Home rendered (ms after navigation), ${LOADS} loads: ${format(rendered)}`);
  console.log(`median first render of Home: ${median(rendered).toFixed(1)} ms`);
  console.log(`median first contentful paint: ${median(painted).toFixed(1)} ms`);
} finally {
  await browser.close();
  await server.close();
  await built.remove();
}
