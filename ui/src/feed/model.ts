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
export function nonBlankText(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value : undefined;
}

type RawRecord = Record<string, unknown>;

function asRecord(value: unknown): RawRecord | undefined {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as RawRecord)
    : undefined;
}

function oneOf<T extends string>(list: readonly T[], value: unknown): T | undefined {
  return list.find((entry) => entry === value);
}

export function parseSection(raw: unknown): PostSection | undefined {
  const record = asRecord(raw);
  if (!record) return undefined;
  const heading = nonBlankText(record.heading);
  const body = nonBlankText(record.body);
  return heading !== undefined && body !== undefined ? { heading, body } : undefined;
}

export function parsePost(raw: unknown): Post | undefined {
  const record = asRecord(raw);
  if (!record) return undefined;
  const id = nonBlankText(record.id);
  const gameId = nonBlankText(record.gameId);
  const kind = oneOf(POST_KINDS, record.kind);
  const title = nonBlankText(record.title);
  const summary = nonBlankText(record.summary);
  if (id === undefined || !POST_ID_PATTERN.test(id)) return undefined;
  if (gameId === undefined || kind === undefined || title === undefined || summary === undefined) {
    return undefined;
  }
  if (!Array.isArray(record.sections) || !Array.isArray(record.technical)) return undefined;

  const sections: PostSection[] = [];
  for (const rawSection of record.sections) {
    const section = parseSection(rawSection);
    if (!section) return undefined;
    sections.push(section);
  }

  const publishedAt = nonBlankText(record.publishedAt);
  if (publishedAt !== undefined && Number.isNaN(Date.parse(publishedAt))) return undefined;

  const technical = record.technical.filter((note): note is string => nonBlankText(note) !== undefined);

  return {
    id,
    gameId,
    kind,
    title,
    summary,
    art: oneOf(POST_ARTS, record.art) ?? 'ridge',
    ...(publishedAt !== undefined ? { publishedAt } : {}),
    sample: record.sample === true,
    sections,
    technical,
  };
}

export function parseFeed(raw: unknown): Post[] {
  if (!Array.isArray(raw)) throw new Error('News feed is not a list');
  const seen = new Set<string>();
  const posts: Post[] = [];
  for (const entry of raw) {
    const post = parsePost(entry);
    if (!post || seen.has(post.id)) continue;
    seen.add(post.id);
    posts.push(post);
  }
  return posts;
}

/** The publication date as the reader's locale writes a date (no time of day). */
export function formatPostDate(publishedAt: string): string {
  return new Intl.DateTimeFormat(undefined, { dateStyle: 'medium' }).format(new Date(publishedAt));
}

export const SAMPLE_POSTS: readonly unknown[] = [
  {
    id: 'first-look',
    gameId: 'brackenmoor',
    kind: 'Devlog',
    title: 'A place to come back to',
    summary:
      'The first look at a launcher for our game nights, experiments and the work that goes into them.',
    art: 'ridge',
    sample: true,
    sections: [
      {
        heading: 'The idea',
        body: 'I wanted one place where friends could see what we are working on and catch up between game nights. This preview starts with a home for the first project and a journal that can grow alongside it.',
      },
      {
        heading: 'What you can try',
        body: 'Browse the library and the update archive and read the notes behind each entry. The library shows where installs will live, and the events page is where scheduled playtests will appear.',
      },
      {
        heading: 'What comes next',
        body: 'When Brackenmoor has a test build, the first real milestone is getting it onto a friend’s machine. A short clip of that first session can go here with the notes on what worked and what needs another pass.',
      },
    ],
    technical: [
      'The launcher is a native window with an embedded WebKitGTK web view, and this interface inside it is built with Preact.',
      'Posts are local samples until the shared site backend exists.',
      'Brackenmoor, our fork of Horizon, lives in a separate repository.',
    ],
  },
  {
    id: 'release-path',
    gameId: 'brackenmoor',
    kind: 'Build notes',
    title: 'One build for game night',
    summary: 'A draft of how a test build could get from a Git push to a friend’s launcher.',
    art: 'dusk',
    sample: true,
    sections: [
      {
        heading: 'Why pin a build?',
        body: 'If a new build goes out the afternoon of a playtest, the people who already prepared for the session should still have the version we agreed to play.',
      },
      {
        heading: 'The proposed flow',
        body: 'CI builds Brackenmoor and publishes a versioned artifact. The launcher resolves the exact build for the event and verifies its files before marking it ready.',
      },
    ],
    technical: [
      'Proposed only. Manifest signing, staging and rollback have yet to be implemented.',
      'The event build ID should remain independent of the latest build on a channel.',
    ],
  },
  {
    id: 'wave-study',
    gameId: 'brackenmoor',
    kind: 'Early look',
    title: 'Sketching a spell in motion',
    summary: 'An idea for the first gameplay clip, featuring one oversized wave and a clean dodge.',
    art: 'night',
    sample: true,
    sections: [
      {
        heading: 'The clip we want to make',
        body: 'Start with one cast from the player’s camera. Cut to the defender so we can see whether the crest and the edge of the hit area read clearly at speed.',
      },
      {
        heading: 'What we would write about',
        body: 'Show the rough shape beside a later pass. Explain one change that made it easier to dodge, and leave the technical setup in the notes below.',
      },
    ],
    technical: ['Concept only. This entry has no gameplay footage or implemented spell.'],
  },
];

export const sampleFeedSource: FeedSource = {
  list: async () => parseFeed(SAMPLE_POSTS),
};
