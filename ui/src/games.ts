// The built-in game catalogue. It must never be empty: the Home page features its first entry.

export interface Game {
  id: string;
  name: string;
  tagline: string;
  stage: string;
  requirements: string[];
}

export const GAMES: readonly [Game, ...Game[]] = [
  {
    id: 'brackenmoor',
    name: 'Brackenmoor',
    tagline: 'A multiplayer sandbox for friends, built around small experiments and game nights.',
    stage: 'In development',
    requirements: ['Your own copy of Minecraft: Java Edition'],
  },
];

/** Catalogue ids are compared exactly, letter case included. */
export const findGame = (id: string): Game | undefined => GAMES.find((game) => game.id === id);
