import { UpdateFeed } from '../components/UpdateFeed';
import { useUpdateFeed } from '../feed/useUpdateFeed';
import { useDocumentTitle } from '../useDocumentTitle';

export function UpdatesPage() {
  useDocumentTitle('Updates');
  const feed = useUpdateFeed();
  return (
    <section class="section archive">
      <h1>Updates</h1>
      <p>Devlogs, early looks and notes from the build.</p>
      <UpdateFeed state={feed} emptyText="No updates yet." />
    </section>
  );
}
