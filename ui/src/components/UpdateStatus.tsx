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

export const UpdateStatus = () => {
  const { state, checkNow } = useLauncherUpdate();
  const label = LABELS[state.status];
  const failure = state.status === 'error' ? state : undefined;
  const offersCheck = state.status === 'idle' || state.status === 'current' || failure?.during === 'check';
  return (
    <span class="update-status">
      {label && <span title={failure?.message}>{label}</span>}
      {offersCheck && (
        <button type="button" class="link-button" onClick={checkNow}>
          Check for updates
        </button>
      )}
    </span>
  );
};
