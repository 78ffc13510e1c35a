// Route paths live in the address fragment; this module turns a fragment into a route path and a
// route path into the page it selects. It is pure so the rules can be tested without a DOM.

export type RouteName = 'home' | 'library' | 'events' | 'updates' | 'update' | 'game' | 'notFound';

export interface RouteMatch {
  name: RouteName;
  params: Record<string, string>;
}

// Declaration order matters: the first pattern that fits wins, the catch-all comes last.
const ROUTES: ReadonlyArray<readonly [pattern: string, name: RouteName]> = [
  ['', 'home'],
  ['library', 'library'],
  ['events', 'events'],
  ['updates', 'updates'],
  ['updates/:id', 'update'],
  ['games/:id', 'game'],
];

/** The route path of a fragment (with or without its leading "#"). */
export function routePathFromHash(hash: string): string {
  const fragment = hash.startsWith('#') ? hash.slice(1) : hash;
  const end = fragment.search(/[?#]/);
  const path = end === -1 ? fragment : fragment.slice(0, end);
  if (path === '') return '/';
  return path.startsWith('/') ? path : `/${path}`;
}

function splitSegments(path: string): string[] {
  const trimmed = path.replace(/^\//, '').replace(/\/+$/, '');
  return trimmed === '' ? [] : trimmed.split('/');
}

function decodeParam(raw: string): string | undefined {
  try {
    return decodeURIComponent(raw);
  } catch {
    // A malformed escape such as "%E0%A4" cannot name anything; treat it as no match.
    return undefined;
  }
}

function matchPattern(pattern: string, segments: string[]): Record<string, string> | undefined {
  const wanted = splitSegments(pattern);
  if (wanted.length !== segments.length) return undefined;
  const params: Record<string, string> = {};
  for (let i = 0; i < wanted.length; i++) {
    const part = wanted[i];
    const actual = segments[i];
    if (part.startsWith(':')) {
      const value = decodeParam(actual);
      if (value === undefined) return undefined;
      params[part.slice(1)] = value;
    } else if (part.toLowerCase() !== actual.toLowerCase()) {
      return undefined;
    }
  }
  return params;
}

export function matchRoute(path: string): RouteMatch {
  const segments = splitSegments(path);
  for (const [pattern, name] of ROUTES) {
    const params = matchPattern(pattern, segments);
    if (params) return { name, params };
  }
  return { name: 'notFound', params: {} };
}

/** Whether a navigation link to `linkPath` is the current one while `routePath` is shown. */
export function isCurrentLink(linkPath: string, routePath: string): boolean {
  if (linkPath === '/') return routePath === '/';
  const path = routePath.toLowerCase();
  const link = linkPath.toLowerCase();
  return path === link || path.startsWith(`${link}/`);
}
