import { ArchiveSection } from '../components/ArchiveSection';
import { Link } from '../router/router';
import { useDocumentTitle } from '../useDocumentTitle';

export const NotFoundPage = () => {
  useDocumentTitle('Not found');
  return (
    <ArchiveSection heading="Page not found">
      <p>
        <Link to="/">← Home</Link>
      </p>
    </ArchiveSection>
  );
};
