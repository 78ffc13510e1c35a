// Display helpers for the update banner and footer.

/** A failure as a text of at most 160 UTF-16 code units, shortened with "…" past that. */
export const shapeErrorText = (failure: unknown): string => {
  const text = failure instanceof Error ? failure.message : String(failure);
  if (text.length <= 160) return text;
  // Never keep half of a surrogate pair: it would show as a replacement character.
  const cut = /[\ud800-\udbff]/.test(text[156]) ? 156 : 157;
  return `${text.slice(0, cut)}…`;
};

/** The banner's " NN%" suffix, or nothing while the size is unknown. */
export const progressSuffix = (downloaded: number, total: number | null | undefined): string =>
  total ? ` ${Math.min(100, Math.round((downloaded / total) * 100))}%` : '';

/** The progress a screen reader hears: the last whole quarter reached ("25%" to "100%"), nothing
 * before the first quarter or while the size is unknown, so the banner is announced at the start,
 * at each quarter and at the end rather than on every received piece. */
export const announcedProgress = (downloaded: number, total: number | null | undefined): string => {
  const quarters = total ? Math.min(4, Math.floor((downloaded / total) * 4)) : 0;
  return quarters ? `${quarters * 25}%` : '';
};
