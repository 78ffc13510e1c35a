import { useEffect, useState } from 'preact/hooks';
import { sampleFeedSource, type FeedSource, type FeedState } from './model';

/** Loads the feed once per appearance of the calling view; a stale answer never lands. */
export const useUpdateFeed = (source: FeedSource = sampleFeedSource): FeedState => {
  const [state, setState] = useState<FeedState>({ status: 'loading' });

  useEffect(() => {
    let current = true;
    source.list().then(
      (posts) => current && setState({ status: 'ready', posts }),
      (failure: unknown) =>
        current && setState({ status: 'error', message: failure instanceof Error ? failure.message : 'Unknown error' }),
    );
    return () => {
      current = false;
    };
  }, [source]);

  return state;
};
