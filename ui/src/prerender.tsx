// The Home page's first screen as markup, for the build to write into index.html: the web view
// paints it as soon as the document and its stylesheet are in, and the module script then
// renders the same tree over it (main.tsx).
import { renderToString } from 'preact-render-to-string';
import { App } from './App';
import type { HostBridge } from './bridge';

// The launcher's window at start: the shell is present and nothing has been asked of it yet. The
// first render only asks whether the shell is there; the check it starts runs in an effect, which
// rendering to a string never does.
const shellAtStart: HostBridge = {
  present: () => true,
  invoke: () => Promise.reject(new Error('Rendered ahead of time: no host to ask')),
  channel: () => {
    throw new Error('Rendered ahead of time: no host to listen to');
  },
};

/** What the script's first render puts into the root element at the address without a fragment. */
export const renderHomeScreen = (): string => renderToString(<App bridge={shellAtStart} />);
