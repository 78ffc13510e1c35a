import { describe, expect, it } from 'vitest';
import type { HostBridge } from '../bridge';
import { createUpdateMachine, type UpdateState } from './controller';
import { currentVersion, newerRelease, nextRelease } from '../testing/versions';

const later = nextRelease(newerRelease);

interface Call {
  command: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

/** A host double that records every command and lets the test answer each one. */
function fakeHost(present = true) {
  const calls: Call[] = [];
  const channels: Array<(message: unknown) => void> = [];
  const bridge: HostBridge = {
    present: () => present,
    invoke: (command, args) =>
      new Promise((resolve, reject) => calls.push({ command, args, resolve, reject })),
    channel: (onMessage) => {
      channels.push(onMessage);
      return `__CHANNEL__:${channels.length}`;
    },
  };
  const states: UpdateState[] = [];
  const machine = createUpdateMachine(bridge, (state) => states.push(state));
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const last = () => calls[calls.length - 1];
  return { calls, channels, states, machine, settle, last, setPresent: (value: boolean) => (present = value) };
}

const update = (rid: number, version: string) => ({
  rid,
  currentVersion,
  version,
  date: null,
  body: null,
  rawJson: {},
});

async function holdingUpdate(rid = 7, version = newerRelease) {
  const host = fakeHost();
  const check = host.machine.check(true);
  host.last().resolve(update(rid, version));
  await check;
  expect(host.machine.state).toEqual({ status: 'available', version });
  return host;
}

describe('update checks', () => {
  it('starts idle in the shell and unsupported outside it, where nothing is ever sent', async () => {
    expect(fakeHost().machine.state).toEqual({ status: 'idle' });
    const outside = fakeHost(false);
    expect(outside.machine.state).toEqual({ status: 'unsupported' });
    await outside.machine.check(true);
    await outside.machine.check(false);
    await outside.machine.install();
    expect(outside.calls).toEqual([]);
    expect(outside.machine.state).toEqual({ status: 'unsupported' });
  });

  it('reads the presence flag again at the start of every check', async () => {
    const host = fakeHost();
    host.setPresent(false);
    await host.machine.check(true);
    expect(host.calls).toEqual([]);
    expect(host.machine.state).toEqual({ status: 'idle' });
  });

  it('goes from checking to available or current', async () => {
    const host = fakeHost();
    const first = host.machine.check(false);
    expect(host.machine.state).toEqual({ status: 'checking' });
    expect(host.last()).toMatchObject({ command: 'plugin:updater|check', args: {} });
    host.last().resolve(null);
    await first;
    expect(host.machine.state).toEqual({ status: 'current' });

    const second = host.machine.check(false);
    host.last().resolve(update(3, newerRelease));
    await second;
    expect(host.machine.state).toEqual({ status: 'available', version: newerRelease });
  });

  it('drops a second check or an install while a check runs', async () => {
    const host = fakeHost();
    const first = host.machine.check(false);
    await host.machine.check(true);
    await host.machine.install();
    expect(host.calls).toHaveLength(1);
    host.last().reject('offline');
    await first;
    // The automatic check failed: back to idle without a message.
    expect(host.machine.state).toEqual({ status: 'idle' });
  });

  it('shows a manual failure with the shaped text', async () => {
    const host = fakeHost();
    const check = host.machine.check(true);
    host.last().reject('x'.repeat(200));
    await check;
    expect(host.machine.state).toEqual({ status: 'error', during: 'check', message: `${'x'.repeat(157)}…` });
  });

  it('releases the held update before keeping the next answer', async () => {
    const host = await holdingUpdate(7);
    const check = host.machine.check(false);
    host.last().resolve(null);
    await host.settle();
    expect(host.last()).toMatchObject({ command: 'plugin:resources|close', args: { rid: 7 } });
    expect(host.machine.state).toEqual({ status: 'checking' });
    host.last().resolve(null);
    await check;
    expect(host.machine.state).toEqual({ status: 'current' });

    // Nothing is held any more, so the next check releases nothing.
    const next = host.machine.check(false);
    host.last().resolve(update(9, later));
    await next;
    expect(host.calls.map((call) => call.command)).toEqual([
      'plugin:updater|check',
      'plugin:updater|check',
      'plugin:resources|close',
      'plugin:updater|check',
    ]);
  });

  it('counts a failed release as a failed check and keeps the old update', async () => {
    const host = await holdingUpdate(7, newerRelease);
    const manual = host.machine.check(true);
    host.last().resolve(update(8, later));
    await host.settle();
    host.last().reject('unknown resource id');
    await manual;
    expect(host.machine.state).toEqual({ status: 'error', during: 'check', message: 'unknown resource id' });

    const install = host.machine.install();
    expect(host.last()).toMatchObject({ command: 'plugin:updater|download_and_install', args: { rid: 7 } });
    host.last().reject('stop');
    await install;
  });

  it('treats an answer without rid or version as a failed check', async () => {
    const host = fakeHost();
    const check = host.machine.check(true);
    host.last().resolve({ version: newerRelease });
    await check;
    expect(host.machine.state).toMatchObject({ status: 'error', during: 'check' });
  });
});

describe('installation', () => {
  it('counts bytes from Started and Progress, then asks for a restart', async () => {
    const host = await holdingUpdate(7, newerRelease);
    host.states.length = 0;
    const install = host.machine.install();
    const call = host.last();
    expect(call.command).toBe('plugin:updater|download_and_install');
    expect(call.args).toEqual({ onEvent: '__CHANNEL__:1', rid: 7 });

    const send = host.channels[0];
    send({ event: 'Started', data: { contentLength: 200 } });
    send({ event: 'Progress', data: { chunkLength: 84 } });
    send({ event: 'Progress', data: { chunkLength: 16 } });
    send({ event: 'Finished' });
    expect(host.states).toEqual([
      { status: 'installing', version: newerRelease, downloaded: 0 },
      { status: 'installing', version: newerRelease, downloaded: 0, total: 200 },
      { status: 'installing', version: newerRelease, downloaded: 84, total: 200 },
      { status: 'installing', version: newerRelease, downloaded: 100, total: 200 },
      { status: 'installing', version: newerRelease, downloaded: 100, total: 200 },
    ]);

    call.resolve(null);
    await host.settle();
    expect(host.last()).toMatchObject({ command: 'plugin:process|restart', args: {} });
    // A check asked for while the restart request is out is dropped.
    await host.machine.check(true);
    expect(host.last().command).toBe('plugin:process|restart');
    host.last().resolve(null);
    await install;
  });

  it('keeps total unknown when Started carries no length', async () => {
    const host = await holdingUpdate();
    void host.machine.install();
    host.channels[0]({ event: 'Started', data: { contentLength: null } });
    host.channels[0]({ event: 'Progress', data: { chunkLength: 10 } });
    expect(host.machine.state).toEqual({ status: 'installing', version: newerRelease, downloaded: 10, total: null });
  });

  it('reports a failed install or restart and ignores messages that trail it', async () => {
    const host = await holdingUpdate();
    const install = host.machine.install();
    await host.machine.install();
    expect(host.calls.filter((call) => call.command.endsWith('download_and_install'))).toHaveLength(1);
    host.last().reject('signature verification failed');
    await install;
    host.channels[0]({ event: 'Progress', data: { chunkLength: 5 } });
    expect(host.machine.state).toEqual({
      status: 'error',
      during: 'install',
      message: 'signature verification failed',
    });

    const retry = host.machine.install();
    host.last().resolve(null);
    await host.settle();
    host.last().reject(new Error('restart refused'));
    await retry;
    expect(host.machine.state).toEqual({ status: 'error', during: 'install', message: 'restart refused' });
  });

  it('does nothing without a held update', async () => {
    const host = fakeHost();
    await host.machine.install();
    expect(host.calls).toEqual([]);
    expect(host.machine.state).toEqual({ status: 'idle' });
  });
});

describe('dismiss', () => {
  it('returns to idle and keeps the held update', async () => {
    const host = await holdingUpdate(7);
    host.machine.dismiss();
    expect(host.machine.state).toEqual({ status: 'idle' });
    void host.machine.install();
    expect(host.last().args).toMatchObject({ rid: 7 });
  });
});
