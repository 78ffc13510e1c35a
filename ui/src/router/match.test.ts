import { describe, expect, it } from 'vitest';
import { isCurrentLink, matchRoute, routePathFromHash } from './match';

describe('routePathFromHash', () => {
  it.each([
    ['', '/'],
    ['#', '/'],
    ['#/library', '/library'],
    ['#library', '/library'],
    ['#/updates/first-look?ref=home', '/updates/first-look'],
    ['#/updates#section', '/updates'],
    ['#?x=1', '/'],
  ])('reads %j as %j', (hash, path) => {
    expect(routePathFromHash(hash)).toBe(path);
  });
});

describe('matchRoute', () => {
  it.each([
    ['/', 'home', {}],
    ['//', 'home', {}],
    ['/library', 'library', {}],
    ['/Library/', 'library', {}],
    ['/EVENTS///', 'events', {}],
    ['/updates', 'updates', {}],
    ['/updates/first-look', 'update', { id: 'first-look' }],
    ['/Updates/First-Look', 'update', { id: 'First-Look' }],
    ['/updates/a%20b%2Fc', 'update', { id: 'a b/c' }],
    ['/updates/%2E%2E', 'update', { id: '..' }],
    ['/updates/a/b', 'notFound', {}],
    ['/updates/%E0%A4%A', 'notFound', {}],
    ['/games/brackenmoor', 'game', { id: 'brackenmoor' }],
    ['/games/Brackenmoor/', 'game', { id: 'Brackenmoor' }],
    ['/games', 'notFound', {}],
    ['/libraryx', 'notFound', {}],
    ['/%6Cibrary', 'notFound', {}],
  ])('matches %j to %s', (path, name, params) => {
    expect(matchRoute(path)).toEqual({ name, params });
  });
});

describe('isCurrentLink', () => {
  it.each([
    ['/', '/', true],
    ['/', '//', false],
    ['/', '/library', false],
    ['/library', '/Library/', true],
    ['/updates', '/updates/first-look', true],
    ['/updates', '/updates/a/b', true],
    ['/updates', '/updatesx', false],
    ['/library', '/games/brackenmoor', false],
  ])('link %j on %j is current: %s', (link, path, current) => {
    expect(isCurrentLink(link, path)).toBe(current);
  });
});
