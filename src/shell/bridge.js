// The page's half of the script bridge. The host runs this at document start, in the top
// frame of documents served from the interface's own origin only, before any of the page's
// scripts; documents from anywhere else never see it.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.kestrune;
  if (!port || Object.prototype.hasOwnProperty.call(window, '__KESTRUNE_BRIDGE__')) return;
  // Kept here so a page script that replaces postMessage later cannot intercept calls.
  const post = port.postMessage.bind(port);

  // id -> { onMessage, next: the sequence number due next, held: early arrivals by number }
  const channels = new Map();
  let unannounced = [];
  let nextChannel = 1;

  // The host hands over batches of [channel, sequence, message]; messages are passed on in
  // sequence order whatever order they arrive in.
  function deliver(batch) {
    for (const [id, sequence, message] of batch) {
      const channel = channels.get(id);
      if (!channel || sequence < channel.next) continue;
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

  function invoke(command, args) {
    let text;
    try {
      text = JSON.stringify({
        cmd: String(command),
        args: args === undefined ? {} : args,
        // Channels made since the last call: the host accepts only channels it was told of.
        channels: unannounced,
      });
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    unannounced = [];
    return post(text).then(
      (answer) => JSON.parse(answer),
      (error) => Promise.reject(error instanceof Error ? error.message : String(error)),
    );
  }

  function channel(onMessage) {
    if (typeof onMessage !== 'function') throw new TypeError('channel(onMessage) needs a function');
    const id = nextChannel++;
    channels.set(id, { onMessage, next: 0, held: new Map() });
    unannounced.push(id);
    return '__CHANNEL__:' + id;
  }

  const bridge = Object.freeze(Object.defineProperties(Object.create(null), {
    invoke: { value: invoke, enumerable: true },
    channel: { value: channel, enumerable: true },
    __deliver: { value: deliver },
  }));
  Object.defineProperty(window, '__KESTRUNE_BRIDGE__', { value: bridge });
  Object.defineProperty(window, '__KESTRUNE_SHELL__', { value: true });
})();
