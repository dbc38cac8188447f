import { BackendAdapter, bridgeShell, type VelkorBridge } from './adapter';
import { DemoBackend } from './demo';
import type { Backend, Shell } from './types';

export interface Host {
  mode: 'native' | 'demo';
  backend: Backend;
  shell: Shell;
}

/** Served by the program itself but without its bridge: an error, never the demo. */
export interface MissingBridge {
  mode: 'missing';
}

type PageWindow = Window & {
  __VELKOR__?: VelkorBridge;
  __VELKOR_DEMO__?: DemoBackend;
  chrome?: { webview?: { postMessage?: (m: string) => void } };
  webkit?: { messageHandlers?: { velkor?: { postMessage?: (m: string) => void } } };
};

/**
 * The program's own page addresses: https://velkor.localhost/ in the Windows view, the
 * velkor: scheme in the GTK one. There the bridge is always injected before the page runs.
 */
export function servedByProgram(location: { protocol?: string; hostname?: string }): boolean {
  return location.protocol === 'velkor:' || (location.protocol === 'https:' && location.hostname === 'velkor.localhost');
}

/** Tells the program's log through the view's own channel, the one thing left without the bridge. */
function reportMissingBridge(win: PageWindow): void {
  const text = JSON.stringify({ velkorNoBridge: String(win.location.href ?? '') });
  console.error('velkor: the page was served by the program but has no bridge');
  try {
    const post = win.chrome?.webview?.postMessage ?? win.webkit?.messageHandlers?.velkor?.postMessage;
    if (post) post.call(win.chrome?.webview ?? win.webkit?.messageHandlers?.velkor, text);
  } catch {
    // Nothing else to tell; the screen says it.
  }
}

export function demoShell(userAgent: string): Shell {
  const none = async () => {};
  return {
    native: false,
    isWindows: /win/i.test(userAgent),
    minimize: none,
    hide: none,
    pickFiles: async () => ['MyGame.exe'],
    pickFolder: async () => 'C:\\Games\\MyGame',
    checkUpdate: async () => null,
    relaunch: none,
    // Outside the program the browser keeps to its own page.
    openUrl: none,
  };
}

/**
 * Decided once per page load: the native bridge when present; the in-page demo in an
 * ordinary browser; inside the program without its bridge, an error (the demo there would
 * show made-up servers and a made-up connection in the real program).
 */
export function detectHost(win: PageWindow): Host | MissingBridge {
  const bridge = win.__VELKOR__;
  if (bridge) return { mode: 'native', backend: new BackendAdapter(bridge), shell: bridgeShell(bridge) };
  if (servedByProgram(win.location)) {
    reportMissingBridge(win);
    return { mode: 'missing' };
  }
  const q = new URLSearchParams(win.location.search);
  const speed = Number(q.get('demo-speed') ?? '1');
  const backend = new DemoBackend({ dev: q.has('dev'), speed });
  // Reachable from the browser's console and tests, to imitate a dropped tunnel.
  win.__VELKOR_DEMO__ = backend;
  // Outside the program only the browser can say which system it runs on.
  return { mode: 'demo', backend, shell: demoShell(win.navigator.userAgent) };
}
