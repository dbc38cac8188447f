import { mark } from './lib/marks';
import { render } from 'preact';
import { App } from './App';
import { detectHost } from './backend/host';
import './styles.css';

mark('script');
render(<App host={detectHost(window)} />, document.getElementById('app')!);
mark('rendered');
