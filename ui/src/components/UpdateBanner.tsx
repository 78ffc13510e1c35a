import { useLauncherUpdate } from '../update/LauncherUpdateProvider';
import { progressSuffix } from '../update/text';

function withFullStop(message: string): string {
  return message.endsWith('.') ? message : `${message}.`;
}

export function UpdateBanner() {
  const { state, install, dismiss } = useLauncherUpdate();

  if (state.status === 'available') {
    return (
      <div class="update-banner" role="status">
        <span>Kestrune {state.version} is available.</span>
        <button type="button" class="button small" onClick={install}>
          Update and restart
        </button>
      </div>
    );
  }

  if (state.status === 'installing') {
    const { version, downloaded, total } = state;
    const known = total !== undefined && total !== null && total !== 0;
    return (
      <div class="update-banner" role="status">
        <span>
          Updating to Kestrune {version}…{progressSuffix(downloaded, total)}
        </span>
        {known ? <progress max={total} value={downloaded} /> : <progress />}
      </div>
    );
  }

  if (state.status === 'error' && state.during === 'install') {
    return (
      <div class="update-banner error" role="alert">
        <span>
          The update could not be installed. Your current version still works. Reason:{' '}
          {withFullStop(state.message)}
        </span>
        <button type="button" class="link-button" onClick={dismiss}>
          Dismiss
        </button>
      </div>
    );
  }

  return null;
}
