import { BackendAdapter, bridgeShell, type VelkorBridge } from './adapter';
import { DemoBackend } from './demo';
import type { Backend, Shell } from './types';

export interface Host {
  mode: 'native' | 'demo';
  backend: Backend;
  shell: Shell;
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
  };
}

/** Decided once per page load: the native bridge when present, otherwise the in-page demo. */
export function detectHost(win: Window & { __VELKOR__?: VelkorBridge; __VELKOR_DEMO__?: DemoBackend }): Host {
  const bridge = win.__VELKOR__;
  if (bridge) return { mode: 'native', backend: new BackendAdapter(bridge), shell: bridgeShell(bridge) };
  const q = new URLSearchParams(win.location.search);
  const speed = Number(q.get('demo-speed') ?? '1');
  const backend = new DemoBackend({ dev: q.has('dev'), speed });
  // Reachable from the browser's console and tests, to imitate a dropped tunnel.
  win.__VELKOR_DEMO__ = backend;
  // Outside the program only the browser can say which system it runs on.
  return { mode: 'demo', backend, shell: demoShell(win.navigator.userAgent) };
}
