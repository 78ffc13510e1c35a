// A build step: writes the Home page's first screen (src/prerender.tsx) into the index
// document's root element, so the first paint waits only for the document, its stylesheet and
// the fonts, not for the module script. The markup is rendered in Node by the interface's own
// modules, compiled with the same settings as the bundle; nothing is inlined but elements and
// text, so the document stays within the page's security policy.
import { runnerImport, type InlineConfig, type Plugin } from 'vite';

const EMPTY_ROOT = '<div id="root"></div>';

export const prerenderHome = (compile: Pick<InlineConfig, 'root' | 'define' | 'oxc'>): Plugin => ({
  name: 'kestrune:prerender-home',
  apply: 'build',
  async transformIndexHtml(html) {
    const { module } = await runnerImport<typeof import('../src/prerender')>('/src/prerender.tsx', {
      ...compile,
      logLevel: 'warn',
    });
    const parts = html.split(EMPTY_ROOT);
    if (parts.length !== 2) throw new Error(`index.html must hold exactly one empty ${EMPTY_ROOT}`);
    return parts.join(`<div id="root">${module.renderHomeScreen()}</div>`);
  },
});
