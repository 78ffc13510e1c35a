import type { FunctionComponent } from 'preact';
import { LauncherLayout } from './components/LauncherLayout';
import { matchRoute, type RouteName } from './router/match';
import { Router, useRoutePath } from './router/router';
import { EventsPage } from './pages/EventsPage';
import { GameDetailPage } from './pages/GameDetailPage';
import { HomePage } from './pages/HomePage';
import { LibraryPage } from './pages/LibraryPage';
import { NotFoundPage } from './pages/NotFoundPage';
import { UpdateDetailPage } from './pages/UpdateDetailPage';
import { UpdatesPage } from './pages/UpdatesPage';
import { LauncherUpdateProvider } from './update/LauncherUpdateProvider';
import type { HostBridge } from './bridge';

// The page of each route; a route with a parameter hands it to its page as `id`.
const PAGES: Record<RouteName, FunctionComponent<{ id: string }>> = {
  home: HomePage,
  library: LibraryPage,
  events: EventsPage,
  updates: UpdatesPage,
  update: UpdateDetailPage,
  game: GameDetailPage,
  notFound: NotFoundPage,
};

const CurrentPage = () => {
  const { name, params } = matchRoute(useRoutePath());
  const Page = PAGES[name];
  return <Page id={params.id} />;
};

export const App = ({ bridge }: { bridge?: HostBridge }) => (
  <LauncherUpdateProvider bridge={bridge}>
    <Router>
      <LauncherLayout>
        <CurrentPage />
      </LauncherLayout>
    </Router>
  </LauncherUpdateProvider>
);
