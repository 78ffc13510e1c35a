// The interface's only way to the host. The desktop shell defines these globals before the
// interface's script runs; in an ordinary browser they are absent.

export type ChannelMessage = unknown;

export interface HostBridge {
  /** Whether the page runs inside the desktop shell; read afresh on every call. */
  present(): boolean;
  /** Runs a host command; rejects with the failure's display text. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Opens a channel for progress messages; the returned reference goes into a command's arguments. */
  channel(onMessage: (message: ChannelMessage) => void): string;
}

interface ShellGlobals {
  __KESTRUNE_SHELL__?: unknown;
  __KESTRUNE_BRIDGE__?: Omit<HostBridge, 'present'>;
}

const hostBridge = () => {
  const bridge = (globalThis as ShellGlobals).__KESTRUNE_BRIDGE__;
  if (!bridge) throw new Error('The desktop shell bridge is missing');
  return bridge;
};

export const shellBridge: HostBridge = {
  present: () => (globalThis as ShellGlobals).__KESTRUNE_SHELL__ === true,
  invoke: (command, args) => hostBridge().invoke(command, args),
  channel: (onMessage) => hostBridge().channel(onMessage),
};
