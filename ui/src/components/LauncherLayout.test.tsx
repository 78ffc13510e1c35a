import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';

const absentHost = { present: () => false, invoke: vi.fn(), channel: vi.fn() };

let scrollTo: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  window.history.replaceState(null, '', '/');
  scrollTo = vi.spyOn(window, 'scrollTo').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const heading = () => document.querySelector('main h1') as HTMLElement;
const navLink = (name: string) => screen.getByRole('link', { name });

describe('route changes', () => {
  it('leaves the first page alone, then scrolls up and focuses the new heading', async () => {
    window.history.replaceState(null, '', '/#/library');
    render(<App bridge={absentHost} />);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(scrollTo).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(document.body);

    const before = window.history.length;
    fireEvent.click(navLink('Events'));
    await waitFor(() => expect(heading().textContent).toBe('Events'));
    await waitFor(() => expect(document.activeElement).toBe(heading()));
    expect(heading().tabIndex).toBe(-1);
    expect(scrollTo).toHaveBeenCalledWith(0, 0);
    expect(window.location.hash).toBe('#/events');
    expect(window.history.length).toBe(before + 1);
    expect(navLink('Events').getAttribute('aria-current')).toBe('page');
  });

  it('moves between two posts like any other change of path', async () => {
    window.history.replaceState(null, '', '/#/updates/first-look');
    render(<App bridge={absentHost} />);
    await screen.findByRole('heading', { level: 1, name: 'A place to come back to' });
    window.history.pushState(null, '', '#/updates/wave-study');
    window.dispatchEvent(new PopStateEvent('popstate'));
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Sketching a spell in motion'));
    expect(scrollTo).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['/', 'Home'],
    ['/#', 'Home'],
    ['/#/', 'Home'],
    ['/#/library', 'Library'],
  ])('at %j, a click on %j replaces the entry and moves nothing', async (address, name) => {
    window.history.replaceState(null, '', address);
    render(<App bridge={absentHost} />);
    const before = window.history.length;
    fireEvent.click(navLink(name));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(window.history.length).toBe(before);
    expect(scrollTo).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(document.body);
  });

  it('ignores a change of the query part alone', async () => {
    window.history.replaceState(null, '', '/#/library');
    render(<App bridge={absentHost} />);
    window.history.pushState(null, '', '#/library?tab=2');
    window.dispatchEvent(new PopStateEvent('popstate'));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(scrollTo).not.toHaveBeenCalled();
  });

  it.each([
    { ctrlKey: true },
    { metaKey: true },
    { shiftKey: true },
    { altKey: true },
    { button: 1 },
  ])('leaves a click with %j to the web view', (init) => {
    render(<App bridge={absentHost} />);
    const link = navLink('Library');
    const event = new MouseEvent('click', { bubbles: true, cancelable: true, ...init });
    link.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });
});
