import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { focusHeading } from '../focusHeading';
import { NavLink, useRoutePath } from '../router/router';
import { UpdateBanner } from './UpdateBanner';
import { UpdateStatus } from './UpdateStatus';

export const LauncherLayout = ({ children }: { children?: ComponentChildren }) => {
  const path = useRoutePath();
  const mainRef = useRef<HTMLElement>(null);
  const firstRender = useRef(true);

  useEffect(() => {
    // The page the document opens on keeps its scroll and focus; later route changes move the
    // reader to the top and announce the new page by focusing its heading.
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    window.scrollTo(0, 0);
    focusHeading(mainRef.current?.querySelector('h1'));
  }, [path]);

  return (
    <>
      <header class="top">
        <div class="brand">
          <span class="mark" aria-hidden>
            ✦
          </span>
          {' Kestrune'}
        </div>
        <nav aria-label="Launcher">
          <NavLink to="/">Home</NavLink>
          <NavLink to="/library">Library</NavLink>
          <NavLink to="/events">Events</NavLink>
          <NavLink to="/updates">Updates</NavLink>
        </nav>
      </header>
      <UpdateBanner />
      <main ref={mainRef}>{children}</main>
      <footer>
        <span>{`Kestrune v${__APP_VERSION__}`}</span>
        <UpdateStatus />
      </footer>
    </>
  );
};
