import { ArchiveSection } from '../components/ArchiveSection';
import { GAMES } from '../games';
import { Link } from '../router/router';
import { useDocumentTitle } from '../useDocumentTitle';

export const LibraryPage = () => {
  useDocumentTitle('Library');
  return (
    <ArchiveSection heading="Library">
      <p>Games from Kestrune. Installs, updates and repairs will happen here.</p>
      <ul class="library">
        {GAMES.map((game) => (
          <li key={game.id} class="library-card">
            <span class="thumb ridge" aria-hidden />
            <div>
              <small>{game.stage}</small>
              <h2>
                <Link to={`/games/${game.id}`}>{game.name}</Link>
              </h2>
              <p>{game.tagline}</p>
            </div>
            <p class="status">No build available yet</p>
          </li>
        ))}
      </ul>
    </ArchiveSection>
  );
};
