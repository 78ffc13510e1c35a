// The Linux half of the WebView2 stand-in: it drives Debian's chromium through playwright-core on
// behalf of the stand-in DLL inside kestrune.exe under wine, and reports what happened to the test.
//
//   node relay.mjs   (the test starts it; it prints {"event":"listening","port":N} first)
//
// The stand-in connects to 127.0.0.1:N (KESTRUNE_WEBVIEW2_RELAY); each connection is one program
// and gets a browser context and page of its own. Both directions carry one JSON object per line.
//
// stand-in -> relay   {"op":"hello","pid","program","arguments","commandLine","userDataFolder"}
//                     {"op":"setting","name","value"} {"op":"filter","uri","context"}
//                     {"op":"initScript","id","source"} {"op":"navigate","uri"}
//                     {"op":"bounds","x","y","width","height"} {"op":"visible","visible"}
//                     {"op":"post","json","document"} {"op":"close"} {"op":"objects","live","created"}
//                     {"op":"wrongThread","method"}   a call from another thread than the UI thread's
//                     {"op":"reply","id",…} answers one of the requests below
// relay -> stand-in   {"op":"request","id","uri","method","context"}   -> reply {"response":{status,reason,headers,body}|null}
//                     {"op":"navigationStarting","id","uri","frame","navigationId","redirected"} -> reply {"cancel"}
//                     {"op":"newWindow","id","uri"}                    -> reply {"handled"}
//                     {"op":"contentLoading","navigationId"} {"op":"source","uri"}
//                     {"op":"message","source","json","string"}
//                     {"op":"alive"} every two seconds: the stand-in ends its program after ten
//                     seconds without a word
//
// The test talks to the relay over standard input and output: commands {"id","cmd",…} get
// {"event":"reply","id","value"|"error"}; everything else it prints is an event. A program that
// does not answer a request within ten seconds, or a failure of the browser, ends the relay with
// {"event":"error"} and status 1; the stand-in ends its program when the connection closes.
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const require = createRequire(fileURLToPath(new URL('../../../ui/package.json', import.meta.url)));
const { chromium } = require('playwright-core');

const ANSWER_MS = 10_000;
// The SDK's COREWEBVIEW2_WEB_RESOURCE_CONTEXT for Chromium's resource types.
const RESOURCE_CONTEXT = {
  document: 1, stylesheet: 2, image: 3, media: 4, font: 5, script: 6, xhr: 7, fetch: 8,
  texttrack: 9, eventsource: 10, websocket: 11, manifest: 12, ping: 14, cspreport: 15,
};
const OTHER_CONTEXT = 16;

const emit = (event) => process.stdout.write(JSON.stringify(event) + '\n');
const fail = (message) => {
  emit({ event: 'error', message });
  process.exit(1);
};

// The page's half of chrome.webview: postMessage sends the JSON of its argument to the host (a
// string also as itself), "message" events carry what the host posts, parsed. Runs before every
// other script of every document, the program's own document-created scripts included.
const PAGE_SCRIPT = `(() => {
  const post = window.__kestruneRelayPost;
  const created = window.__kestruneRelayDocument;
  const report = window.__kestruneRelayReport;
  const opening = window.__kestruneRelayOpen;
  const target = new EventTarget();
  const webview = {
    postMessage(message) {
      const json = JSON.stringify(message);
      if (json === undefined) throw new TypeError('postMessage: the message cannot be converted to JSON');
      post(json, typeof message === 'string');
    },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
  };
  Object.defineProperty(webview, '__kestruneDeliver', {
    value: (json) => target.dispatchEvent(new MessageEvent('message', { data: JSON.parse(json) })),
  });
  // window.open asks the program and gives null, as for a handled request; the relay opens the
  // window if the program lets it (the page then holds no reference to it).
  window.open = (url) => {
    opening(new URL(url ?? '', location.href).href);
    return null;
  };
  if (!window.chrome) window.chrome = {};
  window.chrome.webview = webview;
  document.addEventListener('securitypolicyviolation', (event) =>
    report('violation', { directive: event.violatedDirective, blocked: event.blockedURI, sample: event.sample }));
  if (window.top === window) created();
})();`;

// The SDK's URI wildcard: "*" any run of characters, "?" one, a backslash escapes either.
const wildcard = (pattern) => {
  let source = '';
  for (let i = 0; i < pattern.length; i += 1) {
    const c = pattern[i];
    if (c === '\\' && (pattern[i + 1] === '*' || pattern[i + 1] === '?')) source += '\\' + pattern[++i];
    else if (c === '*') source += '.*';
    else if (c === '?') source += '.';
    else source += c.replace(/[.+^${}()|[\]\\/]/g, '\\$&');
  }
  return new RegExp(`^${source}$`, 's');
};

const parseHeaders = (text) => {
  const headers = {};
  for (const line of text.split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon <= 0) continue;
    const name = line.slice(0, colon).trim();
    const value = line.slice(colon + 1).trim();
    headers[name] = name in headers ? `${headers[name]}, ${value}` : value;
  }
  return headers;
};

const origin = (url) => {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
};

const profile = await mkdtemp(join(tmpdir(), 'kestrune-relay-'));
const browser = await chromium
  .launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  })
  .catch((error) => fail(`chromium could not be started: ${error.message}`));

const connections = [];

class Connection {
  constructor(socket, index) {
    this.socket = socket;
    this.index = index;
    this.pending = new Map();
    this.nextId = 1;
    this.filters = [];
    this.document = 0;
    this.navigation = 0;
    this.chain = Promise.resolve();
    this.deliveries = Promise.resolve();
    this.live = null;
    this.page = null;
    this.opened = new Promise((resolve) => {
      this.pageOpened = resolve;
    });
    this.heartbeat = setInterval(() => this.send({ op: 'alive' }), 2000);
  }

  send(message) {
    this.socket.write(JSON.stringify(message) + '\n');
  }

  // A request the program must answer; its reply, or the end of the run.
  ask(message) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      const timer = setTimeout(
        () => fail(`kestrune.exe (connection ${this.index}) did not answer ${message.op} ${message.uri ?? ''} within ${ANSWER_MS / 1000} s`),
        ANSWER_MS,
      );
      this.pending.set(id, (reply) => {
        clearTimeout(timer);
        resolve(reply);
      });
      this.send({ ...message, id });
    });
  }

  received(message) {
    if (message.op === 'reply') {
      const answer = this.pending.get(message.id);
      this.pending.delete(message.id);
      return answer?.(message);
    }
    if (message.op === 'objects') {
      this.live = message.live;
      return emit({ event: 'objects', connection: this.index, live: message.live, created: message.created });
    }
    // Everything else in the order the program called, one after the other.
    this.chain = this.chain.then(() => this.apply(message)).catch((error) => fail(`${message.op}: ${error.stack}`));
  }

  async apply(message) {
    switch (message.op) {
      case 'hello':
        emit({ event: 'hello', connection: this.index, ...message, op: undefined });
        return this.open();
      case 'setting':
        return emit({ event: 'setting', connection: this.index, name: message.name, value: message.value });
      case 'filter':
        this.filters.push({ match: wildcard(message.uri), context: message.context });
        return emit({ event: 'filter', connection: this.index, uri: message.uri, context: message.context });
      case 'initScript':
        return this.context.addInitScript(message.source);
      case 'navigate':
        // Not awaited: the navigation's requests wait for the program's answers.
        this.page.goto(message.uri).catch(() => {});
        return;
      case 'bounds':
        emit({ event: 'bounds', connection: this.index, width: message.width, height: message.height });
        if (message.width > 0 && message.height > 0)
          await this.page.setViewportSize({ width: message.width, height: message.height });
        return;
      case 'wrongThread':
        return emit({ event: 'wrongThread', connection: this.index, method: message.method });
      case 'visible':
        return emit({ event: 'visible', connection: this.index, visible: message.visible });
      case 'post':
        return this.deliver(message);
      case 'close':
        emit({ event: 'close', connection: this.index });
        return this.page.close();
      default:
        return fail(`the stand-in sent an unknown message: ${JSON.stringify(message)}`);
    }
  }

  async open() {
    this.context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await this.context.exposeBinding('__kestruneRelayPost', (source, json, isString) => this.pageMessage(source, json, isString));
    await this.context.exposeBinding('__kestruneRelayDocument', (source) => this.documentCreated(source));
    await this.context.exposeBinding('__kestruneRelayOpen', (source, uri) => this.newWindow(source, uri));
    await this.context.exposeBinding('__kestruneRelayReport', (source, kind, details) =>
      emit({ event: kind, connection: this.index, url: source.frame.url(), ...details }));
    await this.context.addInitScript(PAGE_SCRIPT);
    await this.context.route('**/*', (route, request) => this.route(route, request).catch((error) => fail(error.stack)));
    this.page = await this.context.newPage();
    this.page.on('framenavigated', (frame) => {
      if (frame === this.page.mainFrame()) this.send({ op: 'source', uri: frame.url() });
    });
    this.page.on('console', (entry) => emit({ event: 'console', connection: this.index, type: entry.type(), text: entry.text() }));
    this.page.on('pageerror', (error) => emit({ event: 'pageerror', connection: this.index, text: error.message }));
    this.pageOpened(this.page);
  }

  // WebMessageReceived is raised for the top-level document only.
  pageMessage(source, json, isString) {
    if (source.page !== this.page || source.frame !== this.page.mainFrame()) {
      return emit({ event: 'frameMessage', connection: this.index, url: source.frame.url() });
    }
    this.send({ op: 'message', source: source.frame.url(), json, string: isString ? JSON.parse(json) : null });
  }

  documentCreated(source) {
    if (source.page !== this.page || source.frame !== this.page.mainFrame()) return;
    this.document += 1;
    this.send({ op: 'source', uri: source.frame.url() });
    this.send({ op: 'contentLoading', navigationId: this.navigation });
    emit({ event: 'contentLoading', connection: this.index, document: this.document, url: source.frame.url() });
  }

  // A message posted for a document that has been replaced meanwhile is discarded.
  deliver(message) {
    const delivered = message.document === this.document;
    emit({ event: 'post', connection: this.index, document: message.document, delivered, json: message.json });
    if (!delivered) return;
    const frame = this.page.mainFrame();
    this.deliveries = this.deliveries.then(() =>
      frame.evaluate((json) => window.chrome.webview.__kestruneDeliver(json), message.json).catch(() => {}));
  }

  // NewWindowRequested: handled means no window; otherwise the runtime's own popup opens.
  async newWindow(source, uri) {
    if (source.page !== this.page) return;
    const reply = await this.ask({ op: 'newWindow', uri, userInitiated: false });
    emit({ event: 'newWindow', connection: this.index, uri, handled: reply.handled });
    if (!reply.handled) await (await this.context.newPage()).goto(uri).catch(() => {});
  }

  async route(route, request) {
    let frame = null;
    try {
      frame = request.frame();
    } catch {
      return route.continue();  // a service worker's request: not the page's
    }
    if (frame.page() !== this.page) return route.continue();  // a window the program let open
    const main = frame === this.page.mainFrame();
    if (request.isNavigationRequest()) {
      if (main) this.navigation += 1;
      const reply = await this.ask({
        op: 'navigationStarting', uri: request.url(), frame: !main, navigationId: this.navigation,
        redirected: request.redirectedFrom() !== null,
      });
      emit({ event: 'navigationStarting', connection: this.index, uri: request.url(), frame: !main, cancel: reply.cancel });
      if (reply.cancel) return route.abort('aborted');
    }
    // The filters the program adds fire for the main frame and its same-origin frames only.
    const context = RESOURCE_CONTEXT[request.resourceType()] ?? OTHER_CONTEXT;
    const sameOrigin = main || origin(frame.url()) === origin(this.page.mainFrame().url());
    const filtered = sameOrigin &&
      this.filters.some((filter) => (filter.context === 0 || filter.context === context) && filter.match.test(request.url()));
    if (!filtered) return route.continue();
    const reply = await this.ask({ op: 'request', uri: request.url(), method: request.method(), context });
    if (!reply.response) return route.continue();
    const { status, reason, headers, body } = reply.response;
    const parsed = parseHeaders(headers);
    emit({ event: 'served', connection: this.index, uri: request.url(), status, reason, headers: parsed,
      length: Buffer.from(body, 'base64').length });
    return route.fulfill({ status, headers: parsed, body: Buffer.from(body, 'base64') });
  }

  ended() {
    clearInterval(this.heartbeat);
    emit({ event: 'ended', connection: this.index, live: this.live });
    for (const answer of this.pending.values()) answer({});
    this.context?.close().catch(() => {});
  }
}

const server = createServer((socket) => {
  const connection = new Connection(socket, connections.length + 1);
  connections.push(connection);
  socket.setNoDelay(true);
  createInterface({ input: socket, crlfDelay: Infinity }).on('line', (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return fail(`the stand-in sent a line that is not JSON: ${line.slice(0, 200)}`);
    }
    connection.received(message);
  })
    // A program that ends with lines unread resets its connection (Windows does when a socket closes
    // with data still to read, and the heartbeat is often such data); the line reader passes the reset
    // on as its own error, which unheard would end the relay. The socket's close ends the connection.
    .on('error', () => {});
  socket.on('close', () => connection.ended());
  socket.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => emit({ event: 'listening', port: server.address().port }));

// --- the test's commands ----------------------------------------------------------------------
// The page of a program; a program whose page is still being opened is waited for.
const pageOf = async (command) => {
  const connection = command.connection ? connections[command.connection - 1] : connections.at(-1);
  if (!connection) throw new Error('no program has connected');
  const page = await connection.opened;
  if (page.isClosed()) throw new Error('the page is closed');
  return page;
};

const COMMANDS = {
  evaluate: async (command) => (await pageOf(command)).evaluate(command.expression),
  screenshot: async (command) => {
    await (await pageOf(command)).screenshot({ path: command.path });
    return command.path;
  },
  click: async (command) => {
    const page = await pageOf(command);
    await page.getByRole(command.role ?? 'button', { name: command.name, exact: true }).click({ timeout: 10_000 });
    return true;
  },
  waitForText: async (command) => {
    const page = await pageOf(command);
    await page.waitForFunction((text) => document.body?.innerText.includes(text), command.text,
      { timeout: command.timeout ?? 20_000, polling: 100 });
    return page.evaluate(() => document.body.innerText);
  },
};

createInterface({ input: process.stdin, crlfDelay: Infinity })
  .on('line', async (line) => {
    const command = JSON.parse(line);
    try {
      emit({ event: 'reply', id: command.id, value: (await COMMANDS[command.cmd](command)) ?? null });
    } catch (error) {
      emit({ event: 'reply', id: command.id, error: error.message });
    }
  })
  .on('close', async () => {
    server.close();
    for (const connection of connections) connection.socket.destroy();
    await browser.close();
    await rm(profile, { recursive: true, force: true });
    process.exit(0);
  });
