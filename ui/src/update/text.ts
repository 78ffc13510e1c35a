// Display helpers for the update banner and footer.

const MAX_ERROR_LENGTH = 160;
const SHORTENED_LENGTH = 157;

/** A failure as a text of at most 158 UTF-16 code units. */
export function shapeErrorText(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  if (text.length <= MAX_ERROR_LENGTH) return text;
  let cut = SHORTENED_LENGTH;
  // Never keep half of a surrogate pair: it would show as a replacement character.
  const last = text.charCodeAt(cut - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut -= 1;
  return `${text.slice(0, cut)}…`;
}

/** The banner's " NN%" suffix, or nothing while the size is unknown. */
export function progressSuffix(downloaded: number, total: number | null | undefined): string {
  if (total === undefined || total === null || total === 0) return '';
  const percent = Math.min(100, Math.round((downloaded / total) * 100));
  return ` ${percent}%`;
}
