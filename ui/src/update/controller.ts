// The self-update state machine: checks, the held update, installation with progress. It knows
// the host only through a HostBridge, so it runs the same against the shell and a test double.
import type { HostBridge } from '../bridge';
import { shapeErrorText } from './text';

export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;

export type UpdateState =
  | { status: 'idle' }
  | { status: 'unsupported' }
  | { status: 'checking' }
  | { status: 'current' }
  | { status: 'available'; version: string }
  | { status: 'installing'; version: string; downloaded: number; total?: number | null }
  | { status: 'error'; during: 'check' | 'install'; message: string };

export interface UpdateController {
  state: UpdateState;
  checkNow(): void;
  install(): void;
  dismiss(): void;
}

interface HeldUpdate {
  rid: number;
  version: string;
}

export interface UpdateMachine {
  readonly state: UpdateState;
  check(manual: boolean): Promise<void>;
  install(): Promise<void>;
  dismiss(): void;
}

const asHeldUpdate = (answer: unknown): HeldUpdate | null => {
  if (answer === null) return null;
  const { rid, version } = Object(answer) as Partial<HeldUpdate>;
  if (typeof rid !== 'number' || typeof version !== 'string') {
    throw new Error('The update check gave an unreadable answer');
  }
  return { rid, version };
};

export const createUpdateMachine = (
  bridge: HostBridge,
  onChange: (state: UpdateState) => void,
): UpdateMachine => {
  let state: UpdateState = { status: bridge.present() ? 'idle' : 'unsupported' };
  let held: HeldUpdate | null = null;
  // One flag for both operations: a check must not replace the update being installed.
  let busy = false;

  const set = (next: UpdateState) => onChange((state = next));
  const fail = (during: 'check' | 'install', failure: unknown) =>
    set({ status: 'error', during, message: shapeErrorText(failure) });

  return {
    get state() {
      return state;
    },

    async check(manual) {
      if (!bridge.present() || busy) return;
      busy = true;
      set({ status: 'checking' });
      try {
        const found = asHeldUpdate(await bridge.invoke('plugin:updater|check', {}));
        if (held) await bridge.invoke('plugin:resources|close', { rid: held.rid });
        held = found;
        set(found ? { status: 'available', version: found.version } : { status: 'current' });
      } catch (failure) {
        if (manual) fail('check', failure);
        else set({ status: 'idle' });
      } finally {
        busy = false;
      }
    },

    async install() {
      if (!held || busy) return;
      busy = true;
      const { rid, version } = held;
      let downloaded = 0;
      // Unknown (undefined) until Started; null when Started carries no length.
      let total: number | null | undefined;
      // A message that trails the command's answer must not cover the outcome.
      let listening = true;
      const progress = () => set({ status: 'installing', version, downloaded, ...(total !== undefined && { total }) });
      progress();
      try {
        const onEvent = bridge.channel((message) => {
          if (!listening) return;
          const { event, data } = Object(message) as { event?: unknown; data?: Record<string, unknown> };
          const length = data?.[event === 'Started' ? 'contentLength' : 'chunkLength'];
          if (event === 'Started') total = typeof length === 'number' ? length : null;
          if (event === 'Progress' && typeof length === 'number') downloaded += length;
          progress();
        });
        await bridge.invoke('plugin:updater|download_and_install', { onEvent, rid });
        await bridge.invoke('plugin:process|restart', {});
      } catch (failure) {
        listening = false;
        fail('install', failure);
      } finally {
        listening = busy = false;
      }
    },

    dismiss() {
      set({ status: 'idle' });
    },
  };
};
