import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { HostBridge } from '../bridge';
import { UPDATE_CHECK_INTERVAL_MS } from '../update/controller';
import { LauncherUpdateProvider, useLauncherUpdate } from '../update/LauncherUpdateProvider';
import { UpdateBanner } from './UpdateBanner';
import { UpdateStatus } from './UpdateStatus';
import { newerRelease } from '../testing/versions';

/** A scripted host: each command answers from the queue given for it. */
function scriptedHost(answers: Record<string, Array<() => Promise<unknown>>>) {
  const sent: string[] = [];
  let onMessage: (message: unknown) => void = () => {};
  const bridge: HostBridge = {
    present: () => true,
    invoke: (command) => {
      sent.push(command);
      const next = answers[command]?.shift();
      return next ? next() : new Promise(() => {});
    },
    channel: (listener) => {
      onMessage = listener;
      return '__CHANNEL__:1';
    },
  };
  return { bridge, sent, send: (message: unknown) => onMessage(message) };
}

const offer = (version = newerRelease) => () => Promise.resolve({ rid: 1, version });

function mount(bridge: HostBridge) {
  return render(
    <LauncherUpdateProvider bridge={bridge}>
      <UpdateBanner />
      <main>
        <h1>Home</h1>
      </main>
      <footer>
        <UpdateStatus />
      </footer>
    </LauncherUpdateProvider>,
  );
}

const banner = () => document.querySelector('.update-banner');
const status = () => document.querySelector('.update-status')!;
const footerLabel = () => status().querySelector<HTMLElement>('[role="status"]')!;

/** The text a screen reader takes from an element: what aria-hidden leaves. */
const heard = (element: Element) => {
  const copy = element.cloneNode(true) as Element;
  for (const hidden of copy.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
  return copy.textContent!;
};

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('update banner and status', () => {
  it('offers an available update and shows the download progress', async () => {
    const host = scriptedHost({ 'plugin:updater|check': [offer()] });
    mount(host.bridge);
    // The polite region is there, empty, before the banner's first text.
    const region = document.body.firstElementChild!.firstElementChild!;
    expect([region.getAttribute('role'), region.textContent]).toEqual(['status', '']);
    await waitFor(() => expect(banner()).not.toBeNull());
    expect(banner()!.parentElement).toBe(region);
    expect(banner()!.querySelector('span')!.textContent).toBe(`Kestrune ${newerRelease} is available.`);
    expect(status().textContent).toBe('Update available');

    const button = screen.getByRole('button', { name: 'Update and restart' });
    expect(button.className).toBe('button small');
    fireEvent.click(button);
    await waitFor(() => expect(banner()!.querySelector('span')!.textContent).toBe(`Updating to Kestrune ${newerRelease}…`));
    const bar = banner()!.querySelector('progress')!;
    expect(bar.hasAttribute('value')).toBe(false);
    expect(bar.getAttribute('aria-label')).toBe(`Downloading Kestrune ${newerRelease}`);
    expect(status().textContent).toBe('Updating…');

    host.send({ event: 'Started', data: { contentLength: 1000 } });
    host.send({ event: 'Progress', data: { chunkLength: 420 } });
    await waitFor(() => expect(banner()!.querySelector('span')!.textContent).toBe(`Updating to Kestrune ${newerRelease}… 42%`));
    expect([bar.max, bar.value]).toEqual([1000, 420]);

    host.send({ event: 'Progress', data: { chunkLength: 900 } });
    await waitFor(() => expect(banner()!.querySelector('span')!.textContent).toBe(`Updating to Kestrune ${newerRelease}… 100%`));
  });

  it('announces a download at its start, each quarter and its end, not on every piece', async () => {
    const host = scriptedHost({ 'plugin:updater|check': [offer()] });
    mount(host.bridge);
    fireEvent.click(await screen.findByRole('button', { name: 'Update and restart' }));
    await waitFor(() => expect(banner()!.querySelector('progress')).not.toBeNull());
    const region = banner()!.parentElement!;
    const announced = [heard(region)];
    const note = () => {
      if (heard(region) !== announced[announced.length - 1]) announced.push(heard(region));
    };
    act(() => host.send({ event: 'Started', data: { contentLength: 100_000 } }));
    note();
    for (let piece = 0; piece < 100; piece += 1) {
      act(() => host.send({ event: 'Progress', data: { chunkLength: 1000 } }));
      note();
    }
    expect(announced).toEqual([`Updating to Kestrune ${newerRelease}…`, ...['25%', '50%', '75%', '100%'].map((part) => `Updating to Kestrune ${newerRelease}…${part}`)]);
    expect(banner()!.querySelector('span')!.textContent).toBe(`Updating to Kestrune ${newerRelease}… 100%`);
  });

  it.each([
    ['x'.repeat(200), `${'x'.repeat(157)}….`],
    ['bad signature.', 'bad signature.'],
    ['bad signature', 'bad signature.'],
  ])('reports the install failure %j with one full stop', async (failure, shown) => {
    const host = scriptedHost({
      'plugin:updater|check': [offer()],
      'plugin:updater|download_and_install': [() => Promise.reject(failure)],
    });
    mount(host.bridge);
    fireEvent.click(await screen.findByRole('button', { name: 'Update and restart' }));
    const alert = await screen.findByRole('alert');
    expect(alert.className).toBe('update-banner error');
    expect(alert.querySelector('span')!.textContent).toBe(
      `The update could not be installed. Your current version still works. Reason: ${shown}`,
    );
    // The footer's label follows the status alone; its tooltip carries the text without the added stop.
    const label = footerLabel();
    expect(label.textContent).toBe('Could not check for updates');
    expect(label.title).toBe(failure.length > 160 ? `${'x'.repeat(157)}…` : failure);
    expect(status().querySelector('button')).toBeNull();

    const dismiss = screen.getByRole('button', { name: 'Dismiss' });
    expect(dismiss.className).toBe('link-button');
    fireEvent.click(dismiss);
    await waitFor(() => expect(banner()).toBeNull());
    expect(status().textContent).toBe('Check for updates');
  });

  it('shows a failed manual check in the footer only, and ignores a click while checking', async () => {
    const host = scriptedHost({
      'plugin:updater|check': [() => Promise.resolve(null), () => Promise.reject('host unreachable')],
    });
    mount(host.bridge);
    const region = footerLabel();
    await waitFor(() => expect(status().textContent).toBe('Up to date' + 'Check for updates'));
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await waitFor(() => expect(footerLabel().textContent).toBe('Could not check for updates'));
    // One polite region throughout, its text changed: each result is heard.
    expect(footerLabel()).toBe(region);
    expect(footerLabel().getAttribute('title')).toBe('host unreachable');
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeTruthy();
    expect(banner()).toBeNull();
    expect(host.sent).toEqual(['plugin:updater|check', 'plugin:updater|check']);
  });

  it('keeps the focus on the result when the pressed button goes away', async () => {
    let failDownload: (reason: unknown) => void = () => {};
    const host = scriptedHost({
      'plugin:updater|check': [offer()],
      'plugin:updater|download_and_install': [() => new Promise((_resolve, reject) => (failDownload = reject))],
    });
    mount(host.bridge);
    const press = (button: HTMLElement) => {
      button.focus();
      fireEvent.click(button);
    };

    press(await screen.findByRole('button', { name: 'Update and restart' }));
    await waitFor(() => expect(document.activeElement?.textContent).toBe(`Updating to Kestrune ${newerRelease}…`));

    failDownload('bad signature');
    await waitFor(() => expect(screen.getByRole('alert')).toBeTruthy());
    // The failure's banner is a new element; the focus follows to its text.
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('alert').querySelector('span')));

    press(screen.getByRole('button', { name: 'Dismiss' }));
    await waitFor(() => expect(banner()).toBeNull());
    expect(document.activeElement).toBe(document.querySelector('main h1'));
  });

  it('keeps the focus on the footer status through a failed manual check and describes the reason', async () => {
    const host = scriptedHost({
      'plugin:updater|check': [() => Promise.resolve(null), () => Promise.reject('connection refused')],
    });
    mount(host.bridge);
    const check = await screen.findByRole('button', { name: 'Check for updates' });
    check.focus();
    fireEvent.click(check);
    await waitFor(() => expect(footerLabel().textContent).toBe('Could not check for updates'));
    expect(document.activeElement).toBe(footerLabel());
    const reason = document.getElementById(footerLabel().getAttribute('aria-describedby')!)!;
    expect(reason.textContent).toBe('connection refused');
    expect(screen.getByRole('button', { name: 'Check for updates' }).getAttribute('aria-describedby')).toBe(reason.id);
  });

  it('checks at start and every six hours, silently after an automatic failure', async () => {
    vi.useFakeTimers();
    const host = scriptedHost({
      'plugin:updater|check': [() => Promise.reject('offline'), () => Promise.resolve(null)],
    });
    mount(host.bridge);
    await vi.advanceTimersByTimeAsync(100);
    expect(host.sent).toEqual(['plugin:updater|check']);
    expect(status().textContent).toBe('Check for updates');
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
    expect(host.sent).toHaveLength(2);
    expect(status().textContent).toBe('Up to dateCheck for updates');
  });

  it('says updates run in the desktop app outside the shell and never calls the host', async () => {
    vi.useFakeTimers();
    const invoke = vi.fn();
    mount({ present: () => false, invoke, channel: vi.fn() });
    await vi.advanceTimersByTimeAsync(2 * UPDATE_CHECK_INTERVAL_MS);
    expect(status().textContent).toBe('Updates run in the desktop app');
    expect(status().querySelector('button')).toBeNull();
    expect(banner()).toBeNull();
    expect(invoke).not.toHaveBeenCalled();
  });

  it('refuses to run outside the provider', () => {
    function Orphan() {
      useLauncherUpdate();
      return null;
    }
    expect(() => render(<Orphan />)).toThrow('useLauncherUpdate needs LauncherUpdateProvider');
  });
});
