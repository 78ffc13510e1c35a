import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import { shellBridge, type HostBridge } from '../bridge';
import { createUpdateMachine, UPDATE_CHECK_INTERVAL_MS, type UpdateController, type UpdateState } from './controller';

const UpdateContext = createContext<UpdateController | null>(null);

interface ProviderProps {
  children?: ComponentChildren;
  bridge?: HostBridge;
}

/** Owns the self-update state for the life of the document: mount it outside the router. */
export const LauncherUpdateProvider = ({ children, bridge = shellBridge }: ProviderProps) => {
  const [shown, setShown] = useState<UpdateState | null>(null);
  const [machine] = useState(() => createUpdateMachine(bridge, setShown));

  useEffect(() => {
    const check = () => void machine.check(false);
    check();
    const timer = setInterval(check, UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [machine]);

  // The provider renders only when the state changes, so the value is made afresh each time.
  const controller: UpdateController = {
    state: shown ?? machine.state,
    checkNow: () => void machine.check(true),
    install: () => void machine.install(),
    dismiss: machine.dismiss,
  };

  return <UpdateContext.Provider value={controller}>{children}</UpdateContext.Provider>;
};

export const useLauncherUpdate = (): UpdateController => {
  const controller = useContext(UpdateContext);
  if (!controller) throw new Error('useLauncherUpdate needs LauncherUpdateProvider');
  return controller;
};
