import { ArchiveSection } from '../components/ArchiveSection';
import { useDocumentTitle } from '../useDocumentTitle';

export const EventsPage = () => {
  useDocumentTitle('Events');
  return (
    <ArchiveSection heading="Events">
      <p>Scheduled private playtests for the friend group.</p>
      <div class="empty">
        <h2>No events scheduled</h2>
        <p>
          When a playtest is scheduled, it will appear here with its start time in your local time,
          who is going, and whether your build is ready to join.
        </p>
      </div>
    </ArchiveSection>
  );
};
