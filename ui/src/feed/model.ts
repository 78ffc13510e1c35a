// The feed's post record, the rules a raw entry must pass before it is shown, and the built-in
// sample content. Raw feed data is untrusted: everything here checks types before use.

export const POST_KINDS = ['Devlog', 'Early look', 'Build notes', 'Release notes'] as const;
export const POST_ARTS = ['ridge', 'dusk', 'night'] as const;
export const POST_ID_PATTERN = /^[a-z0-9-]{1,80}$/;

export type PostKind = (typeof POST_KINDS)[number];
export type PostArt = (typeof POST_ARTS)[number];

export interface PostSection {
  heading: string;
  body: string;
}

export interface Post {
  id: string;
  gameId: string;
  kind: PostKind;
  title: string;
  summary: string;
  art: PostArt;
  publishedAt?: string;
  sample: boolean;
  sections: PostSection[];
  technical: string[];
}

export type FeedState =
  | { status: 'loading' }
  | { status: 'ready'; posts: Post[] }
  | { status: 'error'; message: string };

export interface FeedSource {
  list(): Promise<Post[]>;
}

/** The value itself when it is a text with something other than white space in it. */
export const nonBlankText = (value: unknown): string | undefined =>
  typeof value === 'string' && value.trim() ? value : undefined;

const asRecord = (value: unknown): Record<string, unknown> | undefined =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;

export const parseSection = (raw: unknown): PostSection | undefined => {
  const heading = nonBlankText(asRecord(raw)?.heading);
  const body = nonBlankText(asRecord(raw)?.body);
  return heading && body ? { heading, body } : undefined;
};

export const parsePost = (raw: unknown): Post | undefined => {
  const record = asRecord(raw);
  if (!record) return undefined;
  const id = nonBlankText(record.id);
  const gameId = nonBlankText(record.gameId);
  const kind = POST_KINDS.find((known) => known === record.kind);
  const title = nonBlankText(record.title);
  const summary = nonBlankText(record.summary);
  const { sections, technical } = record;
  const publishedAt = nonBlankText(record.publishedAt);
  if (!id || !POST_ID_PATTERN.test(id) || !gameId || !kind || !title || !summary) return undefined;
  if (!Array.isArray(sections) || !Array.isArray(technical)) return undefined;
  if (publishedAt && Number.isNaN(Date.parse(publishedAt))) return undefined;

  const parsedSections = sections.map(parseSection);
  if (!parsedSections.every(Boolean)) return undefined;

  return {
    id,
    gameId,
    kind,
    title,
    summary,
    art: POST_ARTS.find((known) => known === record.art) ?? 'ridge',
    ...(publishedAt && { publishedAt }),
    sample: record.sample === true,
    sections: parsedSections as PostSection[],
    technical: technical.filter((note): note is string => !!nonBlankText(note)),
  };
};

export const parseFeed = (raw: unknown): Post[] => {
  if (!Array.isArray(raw)) throw new Error('News feed is not a list');
  const posts = new Map<string, Post>();
  for (const entry of raw) {
    const post = parsePost(entry);
    if (post && !posts.has(post.id)) posts.set(post.id, post);
  }
  return [...posts.values()];
};

/** The publication date as the reader's locale writes a date (no time of day). */
export const formatPostDate = (publishedAt: string): string =>
  new Date(publishedAt).toLocaleDateString(undefined, { dateStyle: 'medium' });

// The samples all belong to the one game and carry the sample mark; a section is [heading, body].
const sample = (
  id: string,
  kind: PostKind,
  art: PostArt,
  title: string,
  summary: string,
  sections: Array<[heading: string, body: string]>,
  technical: string[],
) => {
  const parsedSections = sections.map(([heading, body]) => ({ heading, body }));
  return { id, gameId: 'brackenmoor', kind, title, summary, art, sample: true, sections: parsedSections, technical };
};

export const SAMPLE_POSTS: readonly unknown[] = [
  sample(
    'first-look',
    'Devlog',
    'ridge',
    'A place to come back to',
    'The first look at a launcher for our game nights, experiments and the work that goes into them.',
    [
      [
        'The idea',
        'I wanted one place where friends could see what we are working on and catch up between game nights. This preview starts with a home for the first project and a journal that can grow alongside it.',
      ],
      [
        'What you can try',
        'Browse the library and the update archive and read the notes behind each entry. The library shows where installs will live, and the events page is where scheduled playtests will appear.',
      ],
      [
        'What comes next',
        'When Brackenmoor has a test build, the first real milestone is getting it onto a friend’s machine. A short clip of that first session can go here with the notes on what worked and what needs another pass.',
      ],
    ],
    [
      'The launcher is a native window with an embedded WebKitGTK web view, and this interface inside it is built with Preact.',
      'Posts are local samples until the shared site backend exists.',
      'Brackenmoor, our fork of Horizon, lives in a separate repository.',
    ],
  ),
  sample(
    'release-path',
    'Build notes',
    'dusk',
    'One build for game night',
    'A draft of how a test build could get from a Git push to a friend’s launcher.',
    [
      [
        'Why pin a build?',
        'If a new build goes out the afternoon of a playtest, the people who already prepared for the session should still have the version we agreed to play.',
      ],
      [
        'The proposed flow',
        'CI builds Brackenmoor and publishes a versioned artifact. The launcher resolves the exact build for the event and verifies its files before marking it ready.',
      ],
    ],
    [
      'Proposed only. Manifest signing, staging and rollback have yet to be implemented.',
      'The event build ID should remain independent of the latest build on a channel.',
    ],
  ),
  sample(
    'wave-study',
    'Early look',
    'night',
    'Sketching a spell in motion',
    'An idea for the first gameplay clip, featuring one oversized wave and a clean dodge.',
    [
      [
        'The clip we want to make',
        'Start with one cast from the player’s camera. Cut to the defender so we can see whether the crest and the edge of the hit area read clearly at speed.',
      ],
      [
        'What we would write about',
        'Show the rough shape beside a later pass. Explain one change that made it easier to dodge, and leave the technical setup in the notes below.',
      ],
    ],
    [
      'Concept only. This entry has no gameplay footage or implemented spell.',
    ],
  ),
];

export const sampleFeedSource: FeedSource = {
  list: async () => parseFeed(SAMPLE_POSTS),
};
