import { describe, expect, it } from 'vitest';
import { parseFeed, parsePost, SAMPLE_POSTS, sampleFeedSource } from './model';

const valid = {
  id: 'first-look',
  gameId: 'brackenmoor',
  kind: 'Devlog',
  title: 'A title',
  summary: 'A summary',
  art: 'dusk',
  sections: [{ heading: 'H', body: 'B' }],
  technical: ['note'],
};

const entry = (changes: Record<string, unknown>) => ({ ...valid, ...changes });
const without = (field: string) => Object.fromEntries(Object.entries(valid).filter(([key]) => key !== field));

describe('parsePost', () => {
  it.each<[string, unknown, boolean]>([
    ['a complete entry', valid, true],
    ['an id of 80 allowed characters', entry({ id: 'a'.repeat(79) + '9' }), true],
    ['an id of 81 characters', entry({ id: 'a'.repeat(81) }), false],
    ['an id with an upper-case letter', entry({ id: 'First-look' }), false],
    ['an id with an underscore', entry({ id: 'first_look' }), false],
    ['an id with a blank', entry({ id: 'first look' }), false],
    ['an id with a slash', entry({ id: 'a/b' }), false],
    ['an id of dots', entry({ id: '..' }), false],
    ['an id followed by a line break', entry({ id: 'first-look\n' }), false],
    ['a missing id', without('id'), false],
    ['a numeric id', entry({ id: 7 }), false],
    ['a blank gameId', entry({ gameId: ' \u00a0\ufeff' }), false],
    ['a kind in other letter case', entry({ kind: 'devlog' }), false],
    ['an unknown kind', entry({ kind: 'Patch' }), false],
    ['a blank title', entry({ title: '\t\n' }), false],
    ['a title that is a list', entry({ title: ['x'] }), false],
    ['a missing summary', without('summary'), false],
    ['an empty sections list', entry({ sections: [] }), true],
    ['a section without a body', entry({ sections: [{ heading: 'H' }] }), false],
    ['a section that is a text', entry({ sections: ['H'] }), false],
    ['sections that are not a list', entry({ sections: {} }), false],
    ['technical that is not a list', entry({ technical: 'note' }), false],
    ['a publishedAt that is not a date', entry({ publishedAt: 'soon' }), false],
    ['a valid publishedAt', entry({ publishedAt: '2026-03-01T10:00:00Z' }), true],
    ['null', null, false],
    ['a list', [valid], false],
    ['a text', 'first-look', false],
  ])('%s passes: %s', (_name, raw, passes) => {
    expect(parsePost(raw) !== undefined).toBe(passes);
  });

  it('keeps the values it takes unchanged and normalises the optional ones', () => {
    const post = parsePost(
      entry({
        title: '  <b>Spaced</b>  ',
        art: 'Night',
        sample: 'true',
        technical: ['', '  ', 3, 'real note', null],
        publishedAt: 12,
        extra: 'ignored',
      }),
    );
    expect(post).toEqual({
      id: 'first-look',
      gameId: 'brackenmoor',
      kind: 'Devlog',
      title: '  <b>Spaced</b>  ',
      summary: 'A summary',
      art: 'ridge',
      sample: false,
      sections: [{ heading: 'H', body: 'B' }],
      technical: ['real note'],
    });
    expect(parsePost(without('art'))?.art).toBe('ridge');
    expect(parsePost(entry({ sample: true }))?.sample).toBe(true);
    expect(parsePost(entry({ publishedAt: '   ' }))).not.toHaveProperty('publishedAt');
    expect(parsePost(entry({ publishedAt: ' 2026-03-01 ' }))?.publishedAt).toBe(' 2026-03-01 ');
  });
});

describe('parseFeed', () => {
  it('refuses anything but a list', () => {
    for (const raw of [null, {}, 'x', 3, undefined]) {
      expect(() => parseFeed(raw)).toThrow(new Error('News feed is not a list'));
    }
  });

  it('keeps the first valid entry of each id and lets invalid entries claim none', () => {
    const posts = parseFeed([
      entry({ id: 'a', title: 'invalid', kind: 'nope' }),
      entry({ id: 'a', title: 'first valid a' }),
      entry({ id: 'b', title: 'b' }),
      entry({ id: 'a', title: 'second valid a' }),
      42,
    ]);
    expect(posts.map((post) => post.title)).toEqual(['first valid a', 'b']);
  });

  it('copes with a large hostile list', () => {
    const raw = Array.from({ length: 10_000 }, (_, index) =>
      index % 2 ? entry({ id: `p-${index}`, title: 'x'.repeat(10_000) }) : entry({ id: `../${index}` }),
    );
    const posts = parseFeed(raw);
    expect(posts).toHaveLength(5_000);
    expect(posts[0].id).toBe('p-1');
  });
});

describe('sample feed', () => {
  it('passes every sample entry through validation in order', async () => {
    const posts = await sampleFeedSource.list();
    expect(posts.map((post) => [post.id, post.kind, post.art, post.sample])).toEqual([
      ['first-look', 'Devlog', 'ridge', true],
      ['release-path', 'Build notes', 'dusk', true],
      ['wave-study', 'Early look', 'night', true],
    ]);
    expect(posts.map((post) => [post.sections.length, post.technical.length])).toEqual([
      [3, 3],
      [2, 2],
      [2, 1],
    ]);
    expect(posts).toHaveLength(SAMPLE_POSTS.length);
  });
});
