import type { ComponentChildren, Ref } from 'preact';

interface ArchiveSectionProps {
  heading: string;
  headingRef?: Ref<HTMLHeadingElement>;
  children?: ComponentChildren;
}

/** The frame of a page without a hero: its heading, then what the page holds. */
export const ArchiveSection = ({ heading, headingRef, children }: ArchiveSectionProps) => (
  <section class="section archive">
    <h1 ref={headingRef}>{heading}</h1>
    {children}
  </section>
);
