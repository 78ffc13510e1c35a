import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';

/**
 * Keeps the keyboard focus off the document body when the control holding it inside `area` goes
 * away (a pressed button replaced by the result it asked for): `land` moves it to where the result
 * shows, so the next Tab continues from there in every web view, not only in those that remember
 * where a removed element stood.
 */
export const useFocusRescue = (area: RefObject<HTMLElement | null>, land: () => void): void => {
  // Read while rendering, before the commit can remove the focused control.
  const held = area.current?.contains(document.activeElement) ?? false;
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (held && (!active || active === document.body)) land();
  });
};
