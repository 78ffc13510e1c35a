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

// A card or row is one link: it is named by the post's title alone, and the meta line and
// summary describe it, so a list of links does not read out whole paragraphs.
const cardNames = (post: Post) => {
  const [title, meta, summary] = ['title', 'meta', 'summary'].map((part) => `post-${post.id}-${part}`);
  return { title, meta, summary, link: { 'aria-labelledby': title, 'aria-describedby': `${meta} ${summary}` } };
};

export const UpdateRow = ({ post, headingLevel }: { post: Post; headingLevel: HeadingLevel }) => {
  const names = cardNames(post);
  return (
    <Link to={`/updates/${post.id}`} class="update-row" {...names.link}>
      <span class={`thumb ${post.art}`} aria-hidden="true" />
      <span>
        <PostMeta post={post} id={names.meta} />
        <strong id={names.title} role="heading" aria-level={headingLevel}>
          {post.title}
        </strong>
        <span id={names.summary} class="summary">
          {post.summary}
        </span>
      </span>
      <Arrow glyph="↗" />
    </Link>
  );
};

const FeatureCard = ({ post, headingLevel }: { post: Post; headingLevel: HeadingLevel }) => {
  const names = cardNames(post);
  const Title = headingLevel === 2 ? 'h2' : 'h3';
  return (
    <Link to={`/updates/${post.id}`} class={`feature ${post.art}`} {...names.link}>
      <div>
        <PostMeta post={post} id={names.meta} />
      </div>
      <Title id={names.title}>{post.title}</Title>
      <p id={names.summary}>{post.summary}</p>
    </Link>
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
