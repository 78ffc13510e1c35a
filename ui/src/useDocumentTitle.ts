import { useEffect } from 'preact/hooks';

export const useDocumentTitle = (pageText: string): void => {
  useEffect(() => {
    document.title = `${pageText} | Kestrune`;
  }, [pageText]);
};
