/** A decorative arrow beside a link's text: seen, but left out of the link's spoken name. */
export const Arrow = ({ glyph }: { glyph: '↗' | '←' }) => <span aria-hidden="true">{glyph}</span>;
