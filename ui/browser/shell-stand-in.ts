// Stands in for the desktop shell's globals, defined before the page's own script as the host
// does. Each scenario answers the update commands one way; the installing ones leave the download
// open so that a test can send its progress (window.__sendProgress) or fail it
// (window.__failDownload).

export type Scenario =
  | 'browser' // no shell: the interface in an ordinary browser
  | 'idle' // the start-up check fails, quietly
  | 'checking' // the check never answers
  | 'current' // no newer version
  | 'check-error' // up to date at start; a manual check then fails
  | 'available'
  | 'installing' // "Started" (1000 bytes) and 420 bytes, then open
  | 'installing-unsized' // open, without any message
  | 'install-error'; // the download fails at once

// Runs in the page, so the versions come as arguments: the build's and the release it is offered.
export function installShell({ scenario, current, release }: { scenario: Scenario; current: string; release: string }) {
  const page = window as unknown as Record<string, unknown> & { __violations: string[] };
  page.__violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    page.__violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  if (scenario === 'browser') return;
  const channels: Array<(message: unknown) => void> = [];
  let checks = 0;
  const offer = { rid: 1, currentVersion: current, version: release, date: null, body: null, rawJson: {} };
  page.__KESTRUNE_SHELL__ = true;
  page.__KESTRUNE_BRIDGE__ = {
    channel(onMessage: (message: unknown) => void) {
      channels.push(onMessage);
      return `__CHANNEL__:${channels.length}`;
    },
    invoke(command: string) {
      if (command === 'plugin:updater|check') {
        checks += 1;
        if (scenario === 'idle') return Promise.reject('offline');
        if (scenario === 'checking') return new Promise(() => {});
        if (scenario === 'current') return Promise.resolve(null);
        if (scenario === 'check-error') {
          return checks === 1 ? Promise.resolve(null) : Promise.reject('error sending request: connection refused');
        }
        return Promise.resolve(offer);
      }
      if (command === 'plugin:updater|download_and_install') {
        if (scenario === 'install-error') {
          return Promise.reject('signature verification failed: the installer does not match its signature');
        }
        const send = channels[channels.length - 1];
        page.__sendProgress = send;
        if (scenario === 'installing') {
          send({ event: 'Started', data: { contentLength: 1000 } });
          send({ event: 'Progress', data: { chunkLength: 420 } });
        }
        return new Promise((_resolve, reject) => (page.__failDownload = reject));
      }
      return Promise.resolve(null);
    },
  };
}
