import { useRef } from 'preact/hooks';
import { focusHeading } from '../focusHeading';
import { useLauncherUpdate } from '../update/LauncherUpdateProvider';
import { announcedProgress, progressSuffix } from '../update/text';
import { useFocusRescue } from '../useFocusRescue';

export const UpdateBanner = () => {
  const { state, install, dismiss } = useLauncherUpdate();
  const slot = useRef<HTMLDivElement>(null);
  const message = useRef<HTMLSpanElement>(null);
  // "Update and restart" hands the focus to the banner's text; "Dismiss", with the banner gone,
  // to the page's heading, from where the next Tab reaches the page's first control.
  useFocusRescue(slot, () => (message.current ? message.current.focus() : focusHeading(document.querySelector('main h1'))));

  let text;
  let action;
  let heard;
  if (state.status === 'available') {
    text = `Kestrune ${state.version} is available.`;
    action = (
      <button type="button" class="button small" onClick={install}>
        Update and restart
      </button>
    );
  } else if (state.status === 'installing') {
    const { version, downloaded, total } = state;
    // The exact percentage changes with nearly every received piece: it is shown, while the
    // region speaks the coarse one.
    text = (
      <>
        {`Updating to Kestrune ${version}…`}
        <span aria-hidden="true">{progressSuffix(downloaded, total)}</span>
      </>
    );
    heard = <span class="visually-hidden">{announcedProgress(downloaded, total)}</span>;
    const name = `Downloading Kestrune ${version}`;
    action = total ? <progress aria-label={name} max={total} value={downloaded} /> : <progress aria-label={name} />;
  } else if (state.status === 'error' && state.during === 'install') {
    text = `The update could not be installed. Your current version still works. Reason: ${state.message.replace(/\.?$/, '.')}`;
    action = (
      <button type="button" class="link-button" onClick={dismiss}>
        Dismiss
      </button>
    );
  }
  const failed = state.status === 'error';
  // The slot is the polite region, there before any banner, so a banner's first text is heard. A
  // failure's banner is a new element: an alert is announced when it appears.
  return (
    <div ref={slot} role="status">
      {text && (
        <div key={failed ? 'failed' : 'running'} class={failed ? 'update-banner error' : 'update-banner'} role={failed ? 'alert' : undefined}>
          <span ref={message} tabIndex={-1}>
            {text}
          </span>
          {heard}
          {action}
        </div>
      )}
    </div>
  );
};
