import { useEffect } from 'preact/hooks';

export function useDocumentTitle(pageText: string): void {
  useEffect(() => {
    document.title = `${pageText} | Kestrune`;
  }, [pageText]);
}
