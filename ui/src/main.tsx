import { render } from 'preact';
import { App } from './App';
import { detectHost } from './backend/host';
import './styles.css';

render(<App host={detectHost(window)} />, document.getElementById('app')!);
