import { render } from 'preact';
import { App } from './App';
import './styles.css';

// The root already holds the Home page's first screen, written by the build, which the web view
// may have painted. render() takes those elements over where they match and corrects what differs
// (another route in the address, or no desktop shell around the page), so on Home in the launcher
// nothing on screen changes and the focus and scroll stay where they are. hydrate() would trust
// the markup's attributes and leave another route's page with Home's marks.
render(<App />, document.getElementById('root')!);
