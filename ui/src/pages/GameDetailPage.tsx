import { Arrow } from '../components/Arrow';
import { UpdateFeed } from '../components/UpdateFeed';
import type { FeedState } from '../feed/model';
import { useUpdateFeed } from '../feed/useUpdateFeed';
import { findGame } from '../games';
import { Link } from '../router/router';
import { useDocumentTitle } from '../useDocumentTitle';
import { NotFoundPage } from './NotFoundPage';

export const GameDetailPage = ({ id }: { id: string }) => {
  const game = findGame(id);
  const feed = useUpdateFeed();
  useDocumentTitle(game ? game.name : 'Not found');
  if (!game) return <NotFoundPage />;

  const gameFeed: FeedState =
    feed.status === 'ready'
      ? { status: 'ready', posts: feed.posts.filter((post) => post.gameId === game.id) }
      : feed;

  return (
    <section class="article">
      <header class="article-hero ridge">
        <Link to="/library">
          <Arrow glyph="←" /> Library
        </Link>
        <small>{game.stage}</small>
        <h1>{game.name}</h1>
        <p>{game.tagline}</p>
      </header>
      <div class="article-body">
        <h2>No build available yet</h2>
        <p>
          The game is in development in a separate repository. When a private test build is
          published, you will be able to install and launch it here.
        </p>
        <h2 class="spaced">Requirements</h2>
        <ul class="plain">
          {game.requirements.map((requirement) => (
            <li>{requirement}</li>
          ))}
        </ul>
      </div>
      <div class="section">
        <div class="section-title">
          <h2>Updates</h2>
        </div>
        <UpdateFeed state={gameFeed} emptyText="No updates for this game yet." headingLevel={3} />
      </div>
    </section>
  );
};
