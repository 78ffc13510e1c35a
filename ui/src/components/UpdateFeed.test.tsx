import { cleanup, render, screen, waitFor } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it } from 'vitest';
import { parseFeed, type FeedSource, type FeedState } from '../feed/model';
import { useUpdateFeed } from '../feed/useUpdateFeed';
import { Router } from '../router/router';
import { UpdateFeed } from './UpdateFeed';

const raw = (id: string, changes: Record<string, unknown> = {}) => ({
  id,
  gameId: 'brackenmoor',
  kind: 'Devlog',
  title: `Title ${id}`,
  summary: 'Summary',
  sections: [],
  technical: [],
  ...changes,
});

const show = (state: FeedState, emptyText = 'No updates yet.') =>
  render(
    <Router>
      <UpdateFeed state={state} emptyText={emptyText} headingLevel={3} />
    </Router>,
  );

afterEach(() => cleanup());

describe('UpdateFeed', () => {
  it.each<[FeedState, string, string | null]>([
    [{ status: 'loading' }, 'Loading updates…', null],
    [{ status: 'error', message: 'News feed is not a list' }, 'Updates could not be loaded. News feed is not a list', 'alert'],
    [{ status: 'ready', posts: [] }, 'No updates yet.', null],
  ])('shows a notice for %j', (state, text, role) => {
    show(state);
    const notice = document.querySelector('p.notice')!;
    expect(notice.textContent).toBe(text);
    expect(notice.getAttribute('role')).toBe(role);
  });

  it('shows a single post as the feature card without rows', () => {
    show({ status: 'ready', posts: parseFeed([raw('only')]) });
    expect(document.querySelector('.feed > .feature h3 > a')!.getAttribute('href')).toBe('#/updates/only');
    expect(document.querySelector('.rows')).toBeNull();
  });

  it('shows hostile text as text, never as markup', () => {
    const posts = parseFeed([
      raw('a', { title: '<img src=x onerror=alert(1)>', summary: '<script>x()</script>' }),
      raw('b', { title: '  <b>bold</b>  ' }),
    ]);
    show({ status: 'ready', posts });
    expect(document.querySelector('img, script, b')).toBeNull();
    expect(document.querySelector('.feature h3')!.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(document.querySelector('.update-row strong')!.textContent).toBe('  <b>bold</b>  ');
  });

  it('writes the meta line with a machine-readable date and the sample mark', () => {
    const posts = parseFeed([
      raw('dated', { publishedAt: '2026-03-01T12:00:00Z', sample: true }),
      raw('plain', { sample: 'true' }),
    ]);
    show({ status: 'ready', posts });
    const meta = document.querySelector('.feature small')!;
    const time = meta.querySelector('time')!;
    expect(time.getAttribute('datetime')).toBe('2026-03-01T12:00:00Z');
    expect(time.textContent).toBe(
      new Intl.DateTimeFormat(undefined, { dateStyle: 'medium' }).format(new Date('2026-03-01T12:00:00Z')),
    );
    expect(meta.textContent).toBe(`Devlog · ${time.textContent} · Sample entry`);
    expect(document.querySelector('.update-row small')!.textContent).toBe('Devlog');
  });
});

describe('useUpdateFeed', () => {
  function deferredSource() {
    let settle!: { resolve: (posts: ReturnType<typeof parseFeed>) => void; reject: (reason: unknown) => void };
    let calls = 0;
    const source: FeedSource = {
      list: () => {
        calls += 1;
        return new Promise((resolve, reject) => (settle = { resolve, reject }));
      },
    };
    return { source, settle: () => settle, calls: () => calls };
  }

  function Probe({ source }: { source: FeedSource }) {
    const state = useUpdateFeed(source);
    return <output>{state.status === 'ready' ? state.posts.map((post) => post.id).join(',') : state.status === 'error' ? `error: ${state.message}` : 'loading'}</output>;
  }

  it('reports "Unknown error" for a failure that is not an error object', async () => {
    const feed = deferredSource();
    render(<Probe source={feed.source} />);
    feed.settle().reject('plain text');
    await waitFor(() => expect(screen.getByText('error: Unknown error')).toBeTruthy());
  });

  it('ignores the old source’s answer once a new source is given and keeps its last state meanwhile', async () => {
    const first = deferredSource();
    const second = deferredSource();
    let swap!: () => void;
    function Switcher() {
      const [source, setSource] = useState(first.source);
      swap = () => setSource(second.source);
      return <Probe source={source} />;
    }
    render(<Switcher />);
    await waitFor(() => expect(first.calls()).toBe(1));
    const oldSettle = first.settle();
    swap();
    await waitFor(() => expect(second.calls()).toBe(1));
    oldSettle.resolve(parseFeed([raw('old')]));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(screen.getByRole('status').textContent).toBe('loading');
    second.settle().resolve(parseFeed([raw('new')]));
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('new'));
  });
});
