import { formatPostDate, type FeedState, type Post } from '../feed/model';
import { Link } from '../router/router';

export const PostMeta = ({ post }: { post: Post }) => (
  <small>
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

export const UpdateRow = ({ post }: { post: Post }) => (
  <Link to={`/updates/${post.id}`} class="update-row">
    <span class={`thumb ${post.art}`} aria-hidden />
    <span>
      <PostMeta post={post} />
      <strong>{post.title}</strong>
      <span class="summary">{post.summary}</span>
    </span>
    <span aria-hidden>↗</span>
  </Link>
);

interface UpdateFeedProps {
  state: FeedState;
  emptyText?: string;
}

export const UpdateFeed = ({ state, emptyText = 'No updates yet.' }: UpdateFeedProps) => {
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
      <Link to={`/updates/${first.id}`} class={`feature ${first.art}`}>
        <div>
          <PostMeta post={first} />
        </div>
        <h3>{first.title}</h3>
        <p>{first.summary}</p>
      </Link>
      {rest.length > 0 && (
        <div class="rows">
          {rest.map((post) => (
            <UpdateRow key={post.id} post={post} />
          ))}
        </div>
      )}
    </div>
  );
};
