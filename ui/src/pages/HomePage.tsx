import { UpdateFeed } from '../components/UpdateFeed';
import { useUpdateFeed } from '../feed/useUpdateFeed';
import { GAMES } from '../games';
import { Arrow } from '../components/Arrow';
import { Link } from '../router/router';
import { useDocumentTitle } from '../useDocumentTitle';

export const HomePage = () => {
  useDocumentTitle('Home');
  const feed = useUpdateFeed();
  const game = GAMES[0];
  return (
    <>
      <section class="hero" aria-labelledby="game-title">
        <div class="hero-copy">
          <span class="tag">{game.stage}</span>
          <h1 id="game-title">{game.name}</h1>
          <p>{game.tagline}</p>
          <Link to={`/games/${game.id}`} class="button">
            View game
          </Link>
          <Link to="/updates" class="text-link">
            Read the devlog <Arrow glyph="↗" />
          </Link>
        </div>
        <span class="art-credit">Concept landscape</span>
      </section>
      <section class="section" aria-labelledby="latest">
        <div class="section-title">
          <h2 id="latest">Latest updates</h2>
          <Link to="/updates">
            All updates <Arrow glyph="↗" />
          </Link>
        </div>
        <UpdateFeed state={feed} headingLevel={3} />
      </section>
    </>
  );
};
