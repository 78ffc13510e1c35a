import { ArchiveSection } from '../components/ArchiveSection';
import { UpdateFeed } from '../components/UpdateFeed';
import { useUpdateFeed } from '../feed/useUpdateFeed';
import { useDocumentTitle } from '../useDocumentTitle';

export const UpdatesPage = () => {
  useDocumentTitle('Updates');
  const feed = useUpdateFeed();
  return (
    <ArchiveSection heading="Updates">
      <p>Devlogs, early looks and notes from the build.</p>
      <UpdateFeed state={feed} headingLevel={2} />
    </ArchiveSection>
  );
};
