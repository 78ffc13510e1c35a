import { cleanup, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../App';
import type { HostBridge } from '../bridge';
import { currentVersion } from '../testing/versions';

// Outside the shell: the pages must not need the host at all.
const absentHost: HostBridge = {
  present: () => false,
  invoke: () => Promise.reject(new Error('no host')),
  channel: () => '',
};

async function openAt(hash: string) {
  window.history.replaceState(null, '', `/${hash}`);
  const view = render(<App bridge={absentHost} />);
  await waitFor(() => expect(screen.queryByText('Loading updates…')).toBeNull());
  await waitFor(() => expect(screen.queryByText('Loading…')).toBeNull());
  return view;
}

const main = () => document.querySelector('main')!;
const currentLinks = () =>
  [...document.querySelectorAll('nav a[aria-current="page"]')].map((link) => [link.textContent, link.className]);

afterEach(() => cleanup());

describe('frame', () => {
  it('draws the header, navigation and footer around the page', async () => {
    await openAt('');
    const brand = document.querySelector('header.top > .brand')!;
    expect(brand.innerHTML).toBe('<span class="mark" aria-hidden="true">✦</span> Kestrune');
    const nav = screen.getByRole('navigation', { name: 'Launcher' });
    expect([...nav.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')])).toEqual([
      ['Home', '#/'],
      ['Library', '#/library'],
      ['Events', '#/events'],
      ['Updates', '#/updates'],
    ]);
    const footer = document.querySelector('footer')!;
    expect(footer.firstElementChild!.textContent).toBe(`Kestrune v${currentVersion}`);
    expect(footer.querySelector('.update-status')!.textContent).toBe('Updates run in the desktop app');
    expect(document.querySelector('.update-banner')).toBeNull();
  });

  it.each([
    ['', [['Home', 'active']], 'Home | Kestrune'],
    ['#/Library/', [['Library', 'active']], 'Library | Kestrune'],
    ['#/events', [['Events', 'active']], 'Events | Kestrune'],
    ['#/updates/first-look', [['Updates', 'active']], 'A place to come back to | Kestrune'],
    ['#/updates/a/b', [['Updates', 'active']], 'Not found | Kestrune'],
    ['#/games/brackenmoor', [], 'Brackenmoor | Kestrune'],
    ['#/games/Brackenmoor', [], 'Not found | Kestrune'],
    ['#/updates/nothing-here', [['Updates', 'active']], 'Updates | Kestrune'],
  ])('at %j marks %j current and titles the page %j', async (hash, current, title) => {
    await openAt(hash);
    expect(currentLinks()).toEqual(current);
    await waitFor(() => expect(document.title).toBe(title));
  });
});

describe('pages', () => {
  it('shows the home hero and the whole feed', async () => {
    await openAt('#/');
    const hero = document.querySelector('section.hero')!;
    expect(hero.getAttribute('aria-labelledby')).toBe('game-title');
    expect(hero.querySelector('.hero-copy > span.tag')!.textContent).toBe('In development');
    expect(hero.querySelector('h1#game-title')!.textContent).toBe('Brackenmoor');
    expect(hero.querySelector('a.button')!.getAttribute('href')).toBe('#/games/brackenmoor');
    expect(hero.querySelector('a.text-link')!.textContent).toBe('Read the devlog ↗');
    expect(hero.querySelector('span.art-credit')!.textContent).toBe('Concept landscape');

    const latest = document.querySelector('section.section[aria-labelledby="latest"]')!;
    expect(latest.querySelector('.section-title h2#latest')!.textContent).toBe('Latest updates');
    expect(latest.querySelector('.section-title a')!.textContent).toBe('All updates ↗');
    const feature = latest.querySelector('.feed > div.feature')!;
    expect(feature.className).toBe('feature ridge');
    expect(feature.querySelector('div > small')!.textContent).toBe('Devlog · Sample entry');
    expect(feature.querySelector('h3')!.innerHTML).toBe(
      '<a href="#/updates/first-look" aria-describedby="post-first-look-meta post-first-look-summary">A place to come back to</a>',
    );

    const rows = [...latest.querySelectorAll('.feed > .rows > div.update-row')];
    expect(rows.map((row) => row.querySelector('a')!.getAttribute('href'))).toEqual(['#/updates/release-path', '#/updates/wave-study']);
    expect(rows[0].innerHTML).toBe(
      '<span class="thumb dusk" aria-hidden="true"></span>' +
        '<span><small id="post-release-path-meta">Build notes · Sample entry</small>' +
        '<strong role="heading" aria-level="3"><a href="#/updates/release-path" aria-describedby="post-release-path-meta post-release-path-summary">One build for game night</a></strong>' +
        '<span id="post-release-path-summary" class="summary">A draft of how a test build could get from a Git push to a friend’s launcher.</span></span>' +
        '<span aria-hidden="true">↗</span>',
    );
  });

  it('shows the library card', async () => {
    await openAt('#/library');
    const section = main().querySelector('section.section.archive')!;
    expect(section.querySelector('h1')!.textContent).toBe('Library');
    expect(section.querySelector(':scope > p')!.textContent).toBe(
      'Games from Kestrune. Installs, updates and repairs will happen here.',
    );
    const card = section.querySelector('ul.library > li.library-card')!;
    expect(card.innerHTML).toBe(
      '<span class="thumb ridge" aria-hidden="true"></span><div><small>In development</small>' +
        '<h2><a href="#/games/brackenmoor">Brackenmoor</a></h2>' +
        '<p>A multiplayer sandbox for friends, built around small experiments and game nights.</p></div>' +
        '<p class="status">No build available yet</p>',
    );
  });

  it('shows the empty events page', async () => {
    await openAt('#/events');
    const empty = main().querySelector('section.section.archive > div.empty')!;
    expect(empty.querySelector('h2')!.textContent).toBe('No events scheduled');
    expect(empty.querySelector('p')!.textContent).toBe(
      'When a playtest is scheduled, it will appear here with its start time in your local time, who is going, and whether your build is ready to join.',
    );
  });

  it('shows a post with its sections and closed technical notes', async () => {
    await openAt('#/updates/first-look');
    const hero = main().querySelector('article.article > header.article-hero.ridge')!;
    expect([...hero.children].map((child) => child.tagName)).toEqual(['A', 'SMALL', 'H1', 'P']);
    expect(hero.querySelector('a')!.textContent).toBe('← All updates');
    expect(hero.querySelector('small')!.textContent).toBe('Devlog · Sample entry');
    const body = main().querySelector('.article-body')!;
    expect([...body.querySelectorAll(':scope > section > h2')].map((h) => h.textContent)).toEqual([
      'The idea',
      'What you can try',
      'What comes next',
    ]);
    const details = body.querySelector('details')!;
    expect(details.open).toBe(false);
    expect(details.querySelector('summary')!.textContent).toBe('Technical notes');
    expect(details.querySelectorAll('ul > li')).toHaveLength(3);
    expect(details.querySelector('li')!.textContent).toMatch(/WebKitGTK.*Preact/);
  });

  it('gives the night post its tint', async () => {
    await openAt('#/updates/wave-study');
    expect(main().querySelector('header')!.className).toBe('article-hero night');
    expect(main().querySelectorAll('.article-body > section')).toHaveLength(2);
    expect(main().querySelectorAll('details li')).toHaveLength(1);
  });

  it('shows "Update not found" for an unknown post', async () => {
    await openAt('#/updates/nothing-here');
    const section = main().querySelector('section.section.archive')!;
    expect([...section.children].map((child) => child.textContent)).toEqual([
      'Update not found',
      'This update may have been removed or renamed.',
      '← All updates',
    ]);
  });

  it('shows the game page with its own feed', async () => {
    await openAt('#/games/brackenmoor');
    const page = main().querySelector('section.article')!;
    const hero = page.querySelector('header.article-hero.ridge')!;
    expect([...hero.children].map((child) => child.textContent)).toEqual([
      '← Library',
      'In development',
      'Brackenmoor',
      'A multiplayer sandbox for friends, built around small experiments and game nights.',
    ]);
    const body = page.querySelector('.article-body')!;
    expect(body.querySelector('h2.spaced')!.textContent).toBe('Requirements');
    expect(body.querySelector('ul.plain')!.textContent).toBe('Your own copy of Minecraft: Java Edition');
    const updates = page.querySelector(':scope > div.section')!;
    expect(updates.querySelector('.section-title > h2')!.textContent).toBe('Updates');
    expect(updates.querySelector('.feature h3')!.textContent).toBe('A place to come back to');
    expect(updates.querySelectorAll('.rows .update-row')).toHaveLength(2);
  });

  it('shows the not-found page for an unknown game and an unknown address', async () => {
    for (const hash of ['#/games/Brackenmoor', '#/nowhere']) {
      await openAt(hash);
      const section = main().querySelector('section.section.archive')!;
      expect(within(section as HTMLElement).getByRole('heading', { level: 1 }).textContent).toBe('Page not found');
      expect(section.querySelector('p > a')!.getAttribute('href')).toBe('#/');
      cleanup();
    }
  });
});

describe('what assistive technology reads', () => {
  const headingLevels = () =>
    screen.getAllByRole('heading').map((heading) => Number(heading.getAttribute('aria-level') ?? heading.tagName.slice(1)));

  it.each([
    ['#/', 3],
    ['#/updates', 2],
    ['#/games/brackenmoor', 3],
  ])('at %j makes each post title, a heading of level %i, its card\'s one link, with no jump in the outline', async (hash, level) => {
    await openAt(hash);
    for (const title of ['A place to come back to', 'One build for game night', 'Sketching a spell in motion']) {
      const link = screen.getByRole('link', { name: title });
      // Named by its visible text alone: the meta line and summary are outside it, as its description.
      expect(link.textContent).toBe(title);
      expect(link.parentElement).toBe(screen.getByRole('heading', { level, name: title }));
      const card = link.closest<HTMLElement>('.feature, .update-row')!;
      expect(within(card).getAllByRole('link')).toEqual([link]);
      expect(link.getAttribute('aria-describedby')!.split(' ').map((id) => document.getElementById(id))).toEqual([
        card.querySelector('small'),
        card.querySelector('p, .summary'),
      ]);
      expect(card.querySelector('small')!.textContent).toMatch(/ · Sample entry$/);
    }
    const levels = headingLevels();
    expect(levels[0]).toBe(1);
    expect(levels.every((value, index) => index === 0 || value <= levels[index - 1] + 1)).toBe(true);
  });

  it.each([
    ['#/', ['Read the devlog', 'All updates']],
    ['#/updates/first-look', ['All updates']],
    ['#/games/brackenmoor', ['Library']],
    ['#/nowhere', ['Home']],
  ])('at %j shows the arrows but leaves them out of the names %j', async (hash, names) => {
    await openAt(hash);
    for (const name of names) {
      const link = screen.getAllByRole('link', { name }).find((candidate) => /[↗←]/.test(candidate.textContent!))!;
      expect(link.textContent).toMatch(new RegExp(`^(← ${name}|${name} ↗)$`));
    }
  });
});
