import { mark } from './lib/marks';
import { render } from 'preact';
import { App } from './App';
import { detectHost } from './backend/host';
import { NoBridgeScreen } from './screens/NoBridge';
import './styles.css';

mark('script');
const host = detectHost(window);
render(
  host.mode === 'missing' ? <NoBridgeScreen onRetry={() => window.location.reload()} /> : <App host={host} />,
  document.getElementById('app')!,
);
mark('rendered');
