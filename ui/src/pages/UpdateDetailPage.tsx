import { useRef } from 'preact/hooks';
import { ArchiveSection } from '../components/ArchiveSection';
import { Arrow } from '../components/Arrow';
import { PostMeta } from '../components/UpdateFeed';
import { useUpdateFeed } from '../feed/useUpdateFeed';
import { Link } from '../router/router';
import { focusHeading } from '../focusHeading';
import { useDocumentTitle } from '../useDocumentTitle';

export const UpdateDetailPage = ({ id }: { id: string }) => {
  const feed = useUpdateFeed();
  const post = feed.status === 'ready' ? feed.posts.find((entry) => entry.id === id) : undefined;
  useDocumentTitle(post ? post.title : 'Updates');

  // A route change focuses the "Loading…" heading, which the post replaces a moment later;
  // the post's heading takes that focus over as it appears, so it is not dropped to the body.
  const placeholder = useRef<HTMLHeadingElement>(null);
  const handOver = !!post && !!placeholder.current && document.activeElement === placeholder.current;
  const backToList = (
    <Link to="/updates">
      <Arrow glyph="←" /> All updates
    </Link>
  );

  if (!post) {
    const loading = feed.status === 'loading';
    return (
      <ArchiveSection heading={loading ? 'Loading…' : 'Update not found'} headingRef={placeholder}>
        {!loading && <p>This update may have been removed or renamed.</p>}
        <p>{backToList}</p>
      </ArchiveSection>
    );
  }

  return (
    <article class="article">
      <header class={`article-hero ${post.art}`}>
        {backToList}
        <PostMeta post={post} />
        <h1 ref={handOver ? focusHeading : undefined}>{post.title}</h1>
        <p>{post.summary}</p>
      </header>
      <div class="article-body">
        {post.sections.map((section) => (
          <section>
            <h2>{section.heading}</h2>
            <p>{section.body}</p>
          </section>
        ))}
        {post.technical.length > 0 && (
          <details>
            <summary>Technical notes</summary>
            <ul>
              {post.technical.map((note) => (
                <li>{note}</li>
              ))}
            </ul>
          </details>
        )}
      </div>
    </article>
  );
};
