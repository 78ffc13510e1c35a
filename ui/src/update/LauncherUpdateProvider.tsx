import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useMemo, useState } from 'preact/hooks';
import { shellBridge, type HostBridge } from '../bridge';
import { createUpdateMachine, UPDATE_CHECK_INTERVAL_MS, type UpdateController, type UpdateState } from './controller';

const UpdateContext = createContext<UpdateController | null>(null);

interface ProviderProps {
  children?: ComponentChildren;
  bridge?: HostBridge;
}

/** Owns the self-update state for the life of the document: mount it outside the router. */
export function LauncherUpdateProvider({ children, bridge = shellBridge }: ProviderProps) {
  const [state, setState] = useState<UpdateState | null>(null);
  const [machine] = useState(() => createUpdateMachine(bridge, setState));

  useEffect(() => {
    void machine.check(false);
    const timer = setInterval(() => void machine.check(false), UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [machine]);

  const shown = state ?? machine.state;
  const controller = useMemo<UpdateController>(
    () => ({
      state: shown,
      checkNow: () => void machine.check(true),
      install: () => void machine.install(),
      dismiss: () => machine.dismiss(),
    }),
    [shown, machine],
  );

  return <UpdateContext.Provider value={controller}>{children}</UpdateContext.Provider>;
}

export function useLauncherUpdate(): UpdateController {
  const controller = useContext(UpdateContext);
  if (!controller) throw new Error('useLauncherUpdate needs LauncherUpdateProvider');
  return controller;
}
