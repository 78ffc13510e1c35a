import { Link } from '../router/router';
import { useDocumentTitle } from '../useDocumentTitle';

export function NotFoundPage() {
  useDocumentTitle('Not found');
  return (
    <section class="section archive">
      <h1>Page not found</h1>
      <p>
        <Link to="/">← Home</Link>
      </p>
    </section>
  );
}
