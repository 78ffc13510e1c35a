/** Moves the keyboard focus to a page heading without scrolling; script-focusable only. */
export const focusHeading = (heading: HTMLHeadingElement | null | undefined): void => {
  if (!heading) return;
  heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
};
