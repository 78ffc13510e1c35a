import { useRef } from 'preact/hooks';
import type { UpdateState } from '../update/controller';
import { useLauncherUpdate } from '../update/LauncherUpdateProvider';
import { useFocusRescue } from '../useFocusRescue';

const LABELS: Record<UpdateState['status'], string> = {
  unsupported: 'Updates run in the desktop app',
  idle: '',
  checking: 'Checking for updates…',
  current: 'Up to date',
  available: 'Update available',
  installing: 'Updating…',
  error: 'Could not check for updates',
};

const REASON_ID = 'update-failure-reason';

export const UpdateStatus = () => {
  const { state, checkNow } = useLauncherUpdate();
  const area = useRef<HTMLSpanElement>(null);
  const label = useRef<HTMLSpanElement>(null);
  // "Check for updates" goes away while the check runs; the focus waits on the label, which
  // shows the result.
  useFocusRescue(area, () => label.current?.focus());

  const failure = state.status === 'error' ? state : undefined;
  const reason = failure && REASON_ID;
  const offersCheck = state.status === 'idle' || state.status === 'current' || failure?.during === 'check';
  return (
    <span class="update-status" ref={area}>
      {/* Mounted even while empty: a region announces only what changes while it is there. */}
      <span ref={label} role="status" tabIndex={-1} title={failure?.message} aria-describedby={reason}>
        {LABELS[state.status]}
      </span>
      {failure && (
        <span id={REASON_ID} class="visually-hidden failure-reason">
          {failure.message}
        </span>
      )}
      {offersCheck && (
        <button type="button" class="link-button" aria-describedby={reason} onClick={checkNow}>
          Check for updates
        </button>
      )}
    </span>
  );
};
