import { useLauncherUpdate } from '../update/LauncherUpdateProvider';
import { progressSuffix } from '../update/text';

export const UpdateBanner = () => {
  const { state, install, dismiss } = useLauncherUpdate();
  let text;
  let action;
  if (state.status === 'available') {
    text = `Kestrune ${state.version} is available.`;
    action = (
      <button type="button" class="button small" onClick={install}>
        Update and restart
      </button>
    );
  } else if (state.status === 'installing') {
    const { downloaded, total } = state;
    text = `Updating to Kestrune ${state.version}…${progressSuffix(downloaded, total)}`;
    action = total ? <progress max={total} value={downloaded} /> : <progress />;
  } else if (state.status === 'error' && state.during === 'install') {
    text = `The update could not be installed. Your current version still works. Reason: ${state.message.replace(/\.?$/, '.')}`;
    action = (
      <button type="button" class="link-button" onClick={dismiss}>
        Dismiss
      </button>
    );
  } else {
    return null;
  }
  const failed = state.status === 'error';
  return (
    <div class={failed ? 'update-banner error' : 'update-banner'} role={failed ? 'alert' : 'status'}>
      <span>{text}</span>
      {action}
    </div>
  );
};
