import { useEffect, useRef } from 'preact/hooks';
import { PostMeta } from '../components/UpdateFeed';
import { useUpdateFeed } from '../feed/useUpdateFeed';
import { Link } from '../router/router';
import { useDocumentTitle } from '../useDocumentTitle';

export function UpdateDetailPage({ id }: { id: string }) {
  const feed = useUpdateFeed();
  const post = feed.status === 'ready' ? feed.posts.find((entry) => entry.id === id) : undefined;
  useDocumentTitle(post ? post.title : 'Updates');

  // A route change focuses the "Loading…" heading, which the post replaces a moment later;
  // hand that focus on so it is not dropped to the document body.
  const placeholder = useRef<HTMLHeadingElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const handOver = post !== undefined && placeholder.current !== null && document.activeElement === placeholder.current;
  useEffect(() => {
    if (!handOver || !heading.current) return;
    heading.current.tabIndex = -1;
    heading.current.focus({ preventScroll: true });
  }, [handOver]);

  if (!post) {
    const loading = feed.status === 'loading';
    return (
      <section class="section archive">
        <h1 ref={placeholder}>{loading ? 'Loading…' : 'Update not found'}</h1>
        {!loading && <p>This update may have been removed or renamed.</p>}
        <p>
          <Link to="/updates">← All updates</Link>
        </p>
      </section>
    );
  }

  return (
    <article class="article">
      <header class={`article-hero ${post.art}`}>
        <Link to="/updates">← All updates</Link>
        <PostMeta post={post} />
        <h1 ref={heading}>{post.title}</h1>
        <p>{post.summary}</p>
      </header>
      <div class="article-body">
        {post.sections.map((section, index) => (
          <section key={index}>
            <h2>{section.heading}</h2>
            <p>{section.body}</p>
          </section>
        ))}
        {post.technical.length > 0 && (
          <details>
            <summary>Technical notes</summary>
            <ul>
              {post.technical.map((note, index) => (
                <li key={index}>{note}</li>
              ))}
            </ul>
          </details>
        )}
      </div>
    </article>
  );
}
