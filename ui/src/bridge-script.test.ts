// The page half of the script bridge (src/shell/bridge.js), the very file the host injects, run
// against a stand-in window whose web-view transport the test plays the host of.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { newerRelease, nextRelease } from './testing/versions';

const later = nextRelease(newerRelease);

const source = readFileSync(new URL('../../src/shell/bridge.js', import.meta.url), 'utf8');

interface Bridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  channel(onMessage: (message: unknown) => void): string;
  __deliver?: (batch: unknown) => void;
}

type FakeWindow = Record<string, unknown> & { __KESTRUNE_BRIDGE__?: Bridge; __KESTRUNE_SHELL__?: unknown };

type Transport = 'webkit' | 'webview2';

/** Runs the script the way the host does: at document start, before any page script. */
function start(window: FakeWindow): FakeWindow {
  new Function('window', source)(window);
  return window;
}

function topWindow(fields: Record<string, unknown> = {}): FakeWindow {
  const window: FakeWindow = { ...fields };
  window.top = window;
  return window;
}

/**
 * A host on the given transport. `sent` holds each request as the host would read it; the
 * test answers request i with `answer(i, …)` or `fail(i, …)` and sends channel batches with
 * `batch(…)`, each the way that transport carries them.
 */
function host(transport: Transport) {
  const texts: string[] = [];
  const settle: Array<{ resolve: (text: string) => void; reject: (reason: unknown) => void }> = [];
  let listener: ((event: { data: unknown }) => void) | undefined;
  const fields =
    transport === 'webkit'
      ? {
          webkit: {
            messageHandlers: {
              kestrune: {
                postMessage(text: string) {
                  texts.push(text);
                  return new Promise<string>((resolve, reject) => settle.push({ resolve, reject }));
                },
              },
            },
          },
        }
      : {
          chrome: {
            webview: {
              postMessage(text: string) {
                texts.push(text);
              },
              addEventListener(type: string, handler: (event: { data: unknown }) => void) {
                if (type === 'message') listener = handler;
              },
            },
          },
        };
  const window = start(topWindow(fields));
  const bridge = window.__KESTRUNE_BRIDGE__!;
  const post = (data: unknown) => listener!({ data: JSON.parse(JSON.stringify(data)) });
  const idOf = (index: number) => (JSON.parse(texts[index]) as { id: number }).id;
  return {
    window,
    bridge,
    texts,
    sent: () => texts.map((text) => JSON.parse(text) as Record<string, unknown>),
    answer(index: number, result: unknown) {
      if (transport === 'webkit') settle[index].resolve(JSON.stringify(result));
      else post({ id: idOf(index), result });
    },
    fail(index: number, text: string) {
      if (transport === 'webkit') settle[index].reject(new Error(text));
      else post({ id: idOf(index), error: text });
    },
    batch(entries: Array<[number, number, unknown]>) {
      if (transport === 'webkit') bridge.__deliver!(entries);
      else post({ batch: entries });
    },
    post,
  };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('choosing the transport', () => {
  const webkit = () => ({ webkit: { messageHandlers: { kestrune: { postMessage: () => new Promise(() => {}) } } } });
  const webview2 = () => ({ chrome: { webview: { postMessage: () => {}, addEventListener: () => {} } } });

  it.each([
    ['WebKit’s message handler', webkit(), true],
    ['WebView2’s webview object', webview2(), true],
    ['both (WebKit wins)', { ...webkit(), ...webview2() }, true],
    ['neither', {}, false],
    ['a webkit object without our handler', { webkit: { messageHandlers: {} } }, false],
    ['a chrome object without webview', { chrome: {} }, false],
    ['a webview without postMessage', { chrome: { webview: { addEventListener: () => {} } } }, false],
  ])('with %s installs the bridge: %s', (_name, fields, installed) => {
    const window = start(topWindow(fields));
    expect(window.__KESTRUNE_SHELL__ === true).toBe(installed);
    expect(window.__KESTRUNE_BRIDGE__ !== undefined).toBe(installed);
  });

  it('sends WebKit the text the GTK host reads, without an id, and nothing to WebView2', async () => {
    const webkitTexts: string[] = [];
    const webview2Texts: string[] = [];
    const window = start(
      topWindow({
        webkit: { messageHandlers: { kestrune: { postMessage: (text: string) => (webkitTexts.push(text), Promise.resolve('null')) } } },
        chrome: { webview: { postMessage: (text: string) => webview2Texts.push(text), addEventListener: () => {} } },
      }),
    );
    const bridge = window.__KESTRUNE_BRIDGE__!;
    const ref = bridge.channel(() => {});
    await expect(bridge.invoke('plugin:updater|download_and_install', { onEvent: ref, rid: 7 })).resolves.toBeNull();
    await bridge.invoke('plugin:process|restart');
    expect(webkitTexts).toEqual([
      '{"cmd":"plugin:updater|download_and_install","args":{"onEvent":"__CHANNEL__:1","rid":7},"channels":[1]}',
      '{"cmd":"plugin:process|restart","args":{},"channels":[]}',
    ]);
    expect(webview2Texts).toEqual([]);
    expect(bridge.__deliver).toBeTypeOf('function');
  });

  it('sends WebView2 a text with the call id first and offers it no __deliver', () => {
    const { bridge, texts } = host('webview2');
    const ref = bridge.channel(() => {});
    void bridge.invoke('plugin:updater|check', { onEvent: ref });
    void bridge.invoke('plugin:updater|check');
    expect(texts).toEqual([
      '{"id":1,"cmd":"plugin:updater|check","args":{"onEvent":"__CHANNEL__:1"},"channels":[1]}',
      '{"id":2,"cmd":"plugin:updater|check","args":{},"channels":[]}',
    ]);
    expect('__deliver' in bridge).toBe(false);
  });

  it('stays out of frames and keeps a bridge that is already there', () => {
    const frame: FakeWindow = { chrome: { webview: { postMessage: () => {}, addEventListener: () => {} } }, top: {} };
    start(frame);
    expect(frame.__KESTRUNE_BRIDGE__).toBeUndefined();
    expect(frame.__KESTRUNE_SHELL__).toBeUndefined();

    const { window, bridge } = host('webview2');
    start(window);
    expect(window.__KESTRUNE_BRIDGE__).toBe(bridge);
  });

  it('defines frozen globals that a page script cannot replace', () => {
    const { window, bridge } = host('webkit');
    expect(Object.isFrozen(bridge)).toBe(true);
    expect(Object.keys(bridge)).toEqual(['invoke', 'channel']);
    expect(() => {
      window.__KESTRUNE_BRIDGE__ = { invoke: async () => 'forged', channel: () => '' };
    }).toThrow(TypeError);
    expect(() => {
      window.__KESTRUNE_SHELL__ = false;
    }).toThrow(TypeError);
    expect(() => delete window.__KESTRUNE_BRIDGE__).toThrow(TypeError);
    expect(window.__KESTRUNE_BRIDGE__).toBe(bridge);
    expect(window.__KESTRUNE_SHELL__).toBe(true);
  });
});

describe.each<Transport>(['webkit', 'webview2'])('over %s', (transport) => {
  it('resolves with the result and rejects with the failure’s text as a string', async () => {
    const fake = host(transport);
    const first = fake.bridge.invoke('plugin:updater|check', {});
    const second = fake.bridge.invoke('plugin:updater|check', {});
    const third = fake.bridge.invoke('plugin:process|restart', {});
    // Answers come back in any order.
    fake.fail(1, 'The signature verification failed.');
    fake.answer(2, null);
    fake.answer(0, { rid: 3, version: newerRelease, rawJson: { notes: ['a'] } });
    await expect(first).resolves.toEqual({ rid: 3, version: newerRelease, rawJson: { notes: ['a'] } });
    await expect(second).rejects.toBe('The signature verification failed.');
    await expect(third).resolves.toBeNull();
  });

  it('refuses arguments that are no JSON without sending, and announces the channel with the next call', async () => {
    const fake = host(transport);
    const ref = fake.bridge.channel(() => {});
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(fake.bridge.invoke('plugin:x|y', { onEvent: ref, cyclic })).rejects.toBeTypeOf('string');
    await expect(fake.bridge.invoke('plugin:x|y', { big: 1n })).rejects.toMatch(/BigInt/);
    expect(fake.texts).toEqual([]);
    void fake.bridge.invoke('plugin:x|y', { onEvent: ref });
    void fake.bridge.invoke('plugin:x|y', { onEvent: ref });
    expect(fake.sent().map((request) => request.channels)).toEqual([[1], []]);
  });

  it('passes channel messages on in sequence order and keeps two channels apart', () => {
    const fake = host(transport);
    const first: unknown[] = [];
    const second: unknown[] = [];
    expect(fake.bridge.channel((message) => first.push(message))).toBe('__CHANNEL__:1');
    expect(fake.bridge.channel((message) => second.push(message))).toBe('__CHANNEL__:2');

    fake.batch([
      [1, 2, { event: 'Progress', data: { chunkLength: 30 } }],
      [2, 0, 'second:0'],
      [1, 1, { event: 'Progress', data: { chunkLength: 20 } }],
    ]);
    // Channel 1 waits for its message 0; channel 2 is not held up by it.
    expect(first).toEqual([]);
    expect(second).toEqual(['second:0']);

    fake.batch([
      [1, 0, { event: 'Started', data: { contentLength: 50 } }],
      [1, 1, 'a repeat of 1'],
      [3, 0, 'a channel nobody made'],
      [2, 1, null],
    ]);
    expect(first).toEqual([
      { event: 'Started', data: { contentLength: 50 } },
      { event: 'Progress', data: { chunkLength: 20 } },
      { event: 'Progress', data: { chunkLength: 30 } },
    ]);
    expect(second).toEqual(['second:0', null]);
  });
});

describe('answers over WebView2', () => {
  it('ignores answers to calls that are not waiting, and messages of no known form', async () => {
    const fake = host('webview2');
    const outcomes: unknown[] = [];
    const call = fake.bridge.invoke('plugin:updater|check', {}).then(
      (result) => outcomes.push(['resolved', result]),
      (reason) => outcomes.push(['rejected', reason]),
    );
    for (const stray of [
      { id: 2, result: 'for a call never made' },
      { id: '1', result: 'an id that is a text' },
      { result: 'no id' },
      'a text',
      null,
      [1, 'x'],
      { batch: 'not a list' },
      { batch: [null, 'x', [1]] },
    ]) {
      fake.post(stray);
    }
    await settled();
    expect(outcomes).toEqual([]);

    fake.post({ id: 1, result: { rid: 4, version: later } });
    fake.post({ id: 1, error: 'a second answer to the same call' });
    await call;
    expect(outcomes).toEqual([['resolved', { rid: 4, version: later }]]);
  });
});

describe('a page script that replaces the transport later', () => {
  it.each<Transport>(['webkit', 'webview2'])('cannot intercept calls over %s', (transport) => {
    const fake = host(transport);
    const forged: string[] = [];
    const spy = (text: string) => {
      forged.push(text);
      return Promise.resolve('"intercepted"');
    };
    type Port = { postMessage: unknown };
    const port =
      transport === 'webkit'
        ? (fake.window.webkit as { messageHandlers: { kestrune: Port } }).messageHandlers.kestrune
        : (fake.window.chrome as { webview: Port }).webview;
    port.postMessage = spy;
    void fake.bridge.invoke('plugin:process|restart', {});
    expect(forged).toEqual([]);
    expect(fake.texts).toHaveLength(1);
  });
});
