// The hash router: keeps the current route path in sync with the address fragment and moves to
// another route without reloading the document.
import { createContext, type ComponentChildren, type TargetedMouseEvent } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useState } from 'preact/hooks';
import { isCurrentLink, routePathFromHash } from './match';

interface RouterValue {
  path: string;
  navigate: (to: string) => void;
}

const RouterContext = createContext<RouterValue | null>(null);

export function Router({ children }: { children?: ComponentChildren }) {
  const [path, setPath] = useState(() => routePathFromHash(window.location.hash));

  useEffect(() => {
    // Back, forward and edits of the fragment all arrive here; setting the same path is a no-op.
    const sync = () => setPath(routePathFromHash(window.location.hash));
    window.addEventListener('hashchange', sync);
    window.addEventListener('popstate', sync);
    return () => {
      window.removeEventListener('hashchange', sync);
      window.removeEventListener('popstate', sync);
    };
  }, []);

  const navigate = useCallback((to: string) => {
    // Following a link to the address already shown must not grow the history; an empty
    // fragment is the address of the Home page.
    const shown = window.location.hash.slice(1) || '/';
    if (shown === to) {
      window.history.replaceState(window.history.state, '', `#${to}`);
    } else {
      window.history.pushState(null, '', `#${to}`);
    }
    setPath(routePathFromHash(window.location.hash));
  }, []);

  const value = useMemo(() => ({ path, navigate }), [path, navigate]);
  return <RouterContext.Provider value={value}>{children}</RouterContext.Provider>;
}

function useRouter(): RouterValue {
  const router = useContext(RouterContext);
  if (!router) throw new Error('Links and routes need Router');
  return router;
}

export function useRoutePath(): string {
  return useRouter().path;
}

interface LinkProps {
  to: string;
  class?: string;
  children?: ComponentChildren;
}

function isPlainPrimaryClick(event: MouseEvent, target: string): boolean {
  return (
    !event.defaultPrevented &&
    event.button === 0 &&
    !event.metaKey &&
    !event.altKey &&
    !event.ctrlKey &&
    !event.shiftKey &&
    (target === '' || target === '_self')
  );
}

// Other clicks (new tab, new window, another frame) are left to the web view.
function useLinkClick(to: string) {
  const { navigate } = useRouter();
  return (event: TargetedMouseEvent<HTMLAnchorElement>) => {
    if (!isPlainPrimaryClick(event, event.currentTarget.target)) return;
    event.preventDefault();
    navigate(to);
  };
}

export function Link({ to, class: className, children }: LinkProps) {
  return (
    <a href={`#${to}`} class={className} onClick={useLinkClick(to)}>
      {children}
    </a>
  );
}

export function NavLink({ to, children }: LinkProps) {
  const current = isCurrentLink(to, useRoutePath());
  return (
    <a
      href={`#${to}`}
      class={current ? 'active' : undefined}
      aria-current={current ? 'page' : undefined}
      onClick={useLinkClick(to)}
    >
      {children}
    </a>
  );
}
