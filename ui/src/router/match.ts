// Route paths live in the address fragment; this module turns a fragment into a route path and a
// route path into the page it selects. It is pure so the rules can be tested without a DOM.

export type RouteName = 'home' | 'library' | 'events' | 'updates' | 'update' | 'game' | 'notFound';

export interface RouteMatch {
  name: RouteName;
  params: Record<string, string>;
}

// Declaration order matters: the first pattern that fits wins; no match is the catch-all.
// Fixed segments ignore letter case; a captured segment is the page's `id`, case kept.
const ROUTES: ReadonlyArray<readonly [pattern: RegExp, name: RouteName]> = [
  [/^$/, 'home'],
  [/^library$/i, 'library'],
  [/^events$/i, 'events'],
  [/^updates$/i, 'updates'],
  [/^updates\/([^/]+)$/i, 'update'],
  [/^games\/([^/]+)$/i, 'game'],
];

/** The route path of a fragment (with or without its leading "#"). */
export const routePathFromHash = (hash: string): string => {
  const path = hash.replace(/^#/, '').replace(/[?#].*/s, '');
  return path.startsWith('/') ? path : `/${path}`;
};

export const matchRoute = (path: string): RouteMatch => {
  // The leading "/" and any trailing ones are not part of a pattern.
  const trimmed = path.replace(/^\/|\/+$/g, '');
  for (const [pattern, name] of ROUTES) {
    const found = pattern.exec(trimmed);
    if (!found) continue;
    try {
      return { name, params: found[1] ? { id: decodeURIComponent(found[1]) } : {} };
    } catch {
      // A malformed escape such as "%E0%A4" cannot name anything.
      break;
    }
  }
  return { name: 'notFound', params: {} };
};

/** Whether a navigation link to `linkPath` is the current one while `routePath` is shown. */
export const isCurrentLink = (linkPath: string, routePath: string): boolean => {
  const path = routePath.toLowerCase();
  const link = linkPath.toLowerCase();
  return path === link || (link !== '/' && path.startsWith(`${link}/`));
};
