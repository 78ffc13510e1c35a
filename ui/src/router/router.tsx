// The hash router: keeps the current route path in sync with the address fragment and moves to
// another route without reloading the document.
import { createContext, type ComponentChildren, type TargetedMouseEvent } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import { isCurrentLink, routePathFromHash } from './match';

const RoutePathContext = createContext<string | null>(null);

// Rendered ahead of time, at build time, there is no address: that render is the Home page's.
const shownPath = () => routePathFromHash(globalThis.location?.hash ?? '');

export const Router = ({ children }: { children?: ComponentChildren }) => {
  const [path, setPath] = useState(shownPath);

  useEffect(() => {
    // Back, forward, edits of the fragment and in-app links all arrive here; setting the same
    // path is a no-op.
    const sync = () => setPath(shownPath());
    const events = ['hashchange', 'popstate'];
    for (const name of events) addEventListener(name, sync);
    return () => {
      for (const name of events) removeEventListener(name, sync);
    };
  }, []);

  return <RoutePathContext.Provider value={path}>{children}</RoutePathContext.Provider>;
};

export const useRoutePath = (): string => {
  const path = useContext(RoutePathContext);
  if (path === null) throw new Error('Routes need Router');
  return path;
};

// Following a link to the address already shown must not grow the history; an empty fragment
// is the address of the Home page. pushState announces nothing, so the router is told the way
// the web view tells it of Back and Forward.
const navigate = (href: string) => {
  if ((location.hash || '#/') === href) history.replaceState(history.state, '', href);
  else history.pushState(null, '', href);
  dispatchEvent(new PopStateEvent('popstate'));
};

interface LinkProps {
  to: string;
  class?: string;
  current?: boolean;
  'aria-describedby'?: string;
  children?: ComponentChildren;
}

/** An in-app link: a plain primary click moves to the route; other clicks are the web view's. */
export const Link = ({ to, class: className, current, children, ...names }: LinkProps) => {
  const href = `#${to}`;
  const follow = (event: TargetedMouseEvent<HTMLAnchorElement>) => {
    const { target } = event.currentTarget;
    const modified = event.button || event.metaKey || event.altKey || event.ctrlKey || event.shiftKey;
    if (event.defaultPrevented || modified || (target && target !== '_self')) return;
    event.preventDefault();
    navigate(href);
  };
  return (
    <a href={href} class={className} aria-current={current ? 'page' : undefined} onClick={follow} {...names}>
      {children}
    </a>
  );
};

/** A link of the header's navigation, marked while its route (or one below it) is shown. */
export const NavLink = ({ to, children }: LinkProps) => {
  const current = isCurrentLink(to, useRoutePath());
  return (
    <Link to={to} class={current ? 'active' : undefined} current={current}>
      {children}
    </Link>
  );
};
