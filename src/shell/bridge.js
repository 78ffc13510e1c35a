// The page's half of the script bridge. The host runs this at document start, before any of the
// page's scripts (the WebKit host only in documents of the interface's own origin); it installs
// itself in the top frame only. It defines, frozen and not writable:
//
//   window.__KESTRUNE_SHELL__ = true
//   window.__KESTRUNE_BRIDGE__.invoke(command, args)
//       -> a promise of the command's result (the value the host sent as JSON). It rejects with
//          the failure's display text, always a string.
//   window.__KESTRUNE_BRIDGE__.channel(onMessage)
//       -> "__CHANNEL__:<id>", to be passed in a command's arguments. The host's messages for the
//          channel reach onMessage one by one in sequence order, whatever order they arrive in.
//
// One implementation runs over the transport the web view offers, chosen once at start. Its
// functions are captured then, so a page script that replaces them later cannot intercept calls.
//
// WebKit: window.webkit.messageHandlers.kestrune, a script message handler with reply.
//   page -> host  postMessage(text), text = JSON {"cmd":…,"args":…,"channels":[…]} (fields as
//                 below, no "id"). The promise postMessage returns is the answer: it resolves
//                 with the result as JSON text, or rejects with an Error whose message is the
//                 failure's text.
//   host -> page  channel messages by evaluating
//                 window.__KESTRUNE_BRIDGE__.__deliver([[channel, sequence, message], …]);
//
// WebView2: window.chrome.webview.
//   page -> host  postMessage(text): text is a string (TryGetWebMessageAsString), the JSON object
//                   {"id":N,"cmd":"plugin:…|…","args":{…},"channels":[…]}
//                 id        integer, 1 for the document's first call and one more for each call
//                           after it; never reused within a document, counted again from 1 in
//                           every new document.
//                 cmd       string, the command's name.
//                 args      the command's arguments as the page gave them (an object unless the
//                           page misbehaves); {} when it gave none.
//                 channels  array of channel ids (integers from 1, per document) made since the
//                           previous call, possibly empty; the host registers them for the
//                           document before it looks at the command.
//   host -> page  PostWebMessageAsJson(json), one JSON object per message; each arrives already
//                 parsed as event.data of a "message" event on window.chrome.webview:
//                   {"id":N,"result":<JSON value>}   call N succeeded; result is the command's
//                                                    result itself (not a string holding JSON),
//                                                    null when it has none.
//                   {"id":N,"error":"text"}          call N failed; error is the display text.
//                   {"batch":[[channel,sequence,message],…]}
//                                                    channel messages: channel is the integer
//                                                    id, sequence an integer counted from 0 per
//                                                    channel, message any JSON value; the same
//                                                    array WebKit's __deliver receives.
//                 Every call gets exactly one answer. An answer whose id no call is waiting for,
//                 and anything else, is ignored. Since ids start again in each document, an
//                 answer to a call of a document that has been navigated away from must not be
//                 posted to its successor. Ids only pair answers with calls: who may call is
//                 decided by the host from the sending document's address, as on WebKit.
(() => {
  'use strict';
  // A second run must not replace the bridge the page already holds; frames get none (the WebKit
  // host injects into the top frame only, WebView2 injects into every frame).
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__KESTRUNE_BRIDGE__')) return;

  // id -> { onMessage, next: the sequence number due next, held: early arrivals by number }
  const channels = new Map();
  // call id -> { resolve, reject } of the call's promise
  const calls = new Map();
  let unannounced = [];
  let nextChannel = 1;
  let nextCall = 1;

  const textOf = (error) => (error instanceof Error ? error.message : String(error));

  // Messages are passed on in sequence order whatever order they arrive in.
  function deliver(batch) {
    if (!Array.isArray(batch)) return;
    for (const entry of batch) {
      if (!Array.isArray(entry)) continue;
      const [id, sequence, message] = entry;
      const channel = channels.get(id);
      if (!channel || !Number.isInteger(sequence) || sequence < channel.next) continue;
      channel.held.set(sequence, message);
      while (channel.held.has(channel.next)) {
        const due = channel.held.get(channel.next);
        channel.held.delete(channel.next);
        channel.next += 1;
        try {
          channel.onMessage(due);
        } catch (error) {
          // A failing listener must not stop delivery to the others; report it as uncaught.
          queueMicrotask(() => {
            throw error;
          });
        }
      }
    }
  }

  // Everything the host sends, in the form the WebView2 host posts it.
  function receive(data) {
    if (data === null || typeof data !== 'object') return;
    if (Object.hasOwn(data, 'batch')) {
      deliver(data.batch);
      return;
    }
    const call = calls.get(data.id);
    if (!call) return;
    calls.delete(data.id);
    if (Object.hasOwn(data, 'error')) call.reject(String(data.error));
    else call.resolve(data.result);
  }

  function webkitTransport() {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const port = handlers && handlers.kestrune;
    if (!port || typeof port.postMessage !== 'function') return undefined;
    const post = port.postMessage.bind(port);
    return {
      send(id, request) {
        post(JSON.stringify(request)).then(
          (answer) => {
            let result;
            try {
              result = JSON.parse(answer);
            } catch (error) {
              receive({ id, error: textOf(error) });
              return;
            }
            receive({ id, result });
          },
          (error) => receive({ id, error: textOf(error) }),
        );
      },
      deliver: (batch) => receive({ batch }),
    };
  }

  function webview2Transport() {
    const webview = window.chrome && window.chrome.webview;
    if (!webview || typeof webview.postMessage !== 'function' || typeof webview.addEventListener !== 'function') {
      return undefined;
    }
    const post = webview.postMessage.bind(webview);
    webview.addEventListener('message', (event) => receive(event.data));
    return {
      send(id, request) {
        post(JSON.stringify({ id, ...request }));
      },
    };
  }

  const transport = webkitTransport() || webview2Transport();
  if (!transport) return;

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      calls.set(id, { resolve, reject });
      try {
        // Channels made since the last call: the host accepts only channels it was told of.
        transport.send(id, { cmd: String(command), args: args === undefined ? {} : args, channels: unannounced });
      } catch (error) {
        // Nothing reached the host (arguments that are no JSON, a transport gone): the channels
        // go with the next call.
        calls.delete(id);
        reject(textOf(error));
        return;
      }
      unannounced = [];
    });
  }

  function channel(onMessage) {
    if (typeof onMessage !== 'function') throw new TypeError('channel(onMessage) needs a function');
    const id = nextChannel++;
    channels.set(id, { onMessage, next: 0, held: new Map() });
    unannounced.push(id);
    return '__CHANNEL__:' + id;
  }

  const members = {
    invoke: { value: invoke, enumerable: true },
    channel: { value: channel, enumerable: true },
  };
  if (transport.deliver) members.__deliver = { value: transport.deliver };
  const bridge = Object.freeze(Object.defineProperties(Object.create(null), members));
  Object.defineProperty(window, '__KESTRUNE_BRIDGE__', { value: bridge });
  Object.defineProperty(window, '__KESTRUNE_SHELL__', { value: true });
})();
