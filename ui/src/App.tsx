import { LauncherLayout } from './components/LauncherLayout';
import { matchRoute } from './router/match';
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

function CurrentPage() {
  const { name, params } = matchRoute(useRoutePath());
  switch (name) {
    case 'home':
      return <HomePage />;
    case 'library':
      return <LibraryPage />;
    case 'events':
      return <EventsPage />;
    case 'updates':
      return <UpdatesPage />;
    case 'update':
      return <UpdateDetailPage id={params.id} />;
    case 'game':
      return <GameDetailPage id={params.id} />;
    case 'notFound':
      return <NotFoundPage />;
  }
}

export function App({ bridge }: { bridge?: HostBridge }) {
  return (
    <LauncherUpdateProvider bridge={bridge}>
      <Router>
        <LauncherLayout>
          <CurrentPage />
        </LauncherLayout>
      </Router>
    </LauncherUpdateProvider>
  );
}
