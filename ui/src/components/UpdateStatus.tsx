import type { UpdateState } from '../update/controller';
import { useLauncherUpdate } from '../update/LauncherUpdateProvider';

const LABELS: Record<UpdateState['status'], string> = {
  unsupported: 'Updates run in the desktop app',
  idle: '',
  checking: 'Checking for updates…',
  current: 'Up to date',
  available: 'Update available',
  installing: 'Updating…',
  error: 'Could not check for updates',
};

function offersCheck(state: UpdateState): boolean {
  return (
    state.status === 'idle' ||
    state.status === 'current' ||
    (state.status === 'error' && state.during === 'check')
  );
}

export function UpdateStatus() {
  const { state, checkNow } = useLauncherUpdate();
  const label = LABELS[state.status];
  return (
    <span class="update-status">
      {label && <span title={state.status === 'error' ? state.message : undefined}>{label}</span>}
      {offersCheck(state) && (
        <button type="button" class="link-button" onClick={checkNow}>
          Check for updates
        </button>
      )}
    </span>
  );
}
