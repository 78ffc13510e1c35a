import { render } from 'preact';
import './styles.css';

render(<p>Kestrune</p>, document.getElementById('root')!);
