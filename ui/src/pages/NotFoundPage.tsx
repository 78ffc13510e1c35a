import { ArchiveSection } from '../components/ArchiveSection';
import { Arrow } from '../components/Arrow';
import { Link } from '../router/router';
import { useDocumentTitle } from '../useDocumentTitle';

export const NotFoundPage = () => {
  useDocumentTitle('Not found');
  return (
    <ArchiveSection heading="Page not found">
      <p>
        <Link to="/">
          <Arrow glyph="←" /> Home
        </Link>
      </p>
    </ArchiveSection>
  );
};
