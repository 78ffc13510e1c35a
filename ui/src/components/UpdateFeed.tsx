import type { TargetedFocusEvent } from 'preact';
import { formatPostDate, type FeedState, type Post } from '../feed/model';
import { Link } from '../router/router';
import { Arrow } from './Arrow';

export const PostMeta = ({ post, id }: { post: Post; id?: string }) => (
  <small id={id}>
    {post.kind}
    {post.publishedAt && (
      <>
        {' · '}
        <time dateTime={post.publishedAt}>{formatPostDate(post.publishedAt)}</time>
      </>
    )}
    {post.sample && ' · Sample entry'}
  </small>
);

/** The level of a feed's post titles: one below the heading the feed stands under. */
type HeadingLevel = 2 | 3;

// Only the post's title is a card's link, so the link's name is its visible text; the stylesheet
// stretches its click area and focus ring over the whole card. The meta line and summary stay
// outside it and describe it, so a person tabbing from card to card still hears them.
const cardNames = (post: Post) => {
  const [meta, summary] = ['meta', 'summary'].map((part) => `post-${post.id}-${part}`);
  return { meta, summary, description: `${meta} ${summary}` };
};

// Focus scrolls only the title's link into view, which can leave the ring round the card cut off
// by the window's edge or the sticky header: the card is brought in whole. A pointer's focus draws
// no ring, and scrolling under a pressed button could move the card away before its release.
const revealCard = (event: TargetedFocusEvent<HTMLDivElement>) => {
  if ((event.target as Element).matches(':focus-visible')) event.currentTarget.scrollIntoView({ block: 'nearest' });
};

export const UpdateRow = ({ post, headingLevel }: { post: Post; headingLevel: HeadingLevel }) => {
  const names = cardNames(post);
  return (
    <div class="update-row" onFocusIn={revealCard}>
      <span class={`thumb ${post.art}`} aria-hidden="true" />
      <span>
        <PostMeta post={post} id={names.meta} />
        <strong role="heading" aria-level={headingLevel}>
          <Link to={`/updates/${post.id}`} aria-describedby={names.description}>
            {post.title}
          </Link>
        </strong>
        <span id={names.summary} class="summary">
          {post.summary}
        </span>
      </span>
      <Arrow glyph="↗" />
    </div>
  );
};

const FeatureCard = ({ post, headingLevel }: { post: Post; headingLevel: HeadingLevel }) => {
  const names = cardNames(post);
  const Title = headingLevel === 2 ? 'h2' : 'h3';
  return (
    <div class={`feature ${post.art}`} onFocusIn={revealCard}>
      <div>
        <PostMeta post={post} id={names.meta} />
      </div>
      <Title>
        <Link to={`/updates/${post.id}`} aria-describedby={names.description}>
          {post.title}
        </Link>
      </Title>
      <p id={names.summary}>{post.summary}</p>
    </div>
  );
};

interface UpdateFeedProps {
  state: FeedState;
  headingLevel: HeadingLevel;
  emptyText?: string;
}

export const UpdateFeed = ({ state, headingLevel, emptyText = 'No updates yet.' }: UpdateFeedProps) => {
  if (state.status === 'loading') return <p class="notice">Loading updates…</p>;
  if (state.status === 'error') {
    return (
      <p class="notice" role="alert">
        Updates could not be loaded. {state.message}
      </p>
    );
  }
  const [first, ...rest] = state.posts;
  if (!first) return <p class="notice">{emptyText}</p>;
  return (
    <div class="feed">
      <FeatureCard post={first} headingLevel={headingLevel} />
      {rest.length > 0 && (
        <div class="rows">
          {rest.map((post) => (
            <UpdateRow key={post.id} post={post} headingLevel={headingLevel} />
          ))}
        </div>
      )}
    </div>
  );
};
