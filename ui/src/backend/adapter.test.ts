import { describe, expect, it, vi } from 'vitest';
import { BackendAdapter, type VelkorBridge } from './adapter';
import { detectHost } from './host';

function fakeBridge(result: unknown = null) {
  const invoke = vi.fn(async (_cmd: string, _args?: Record<string, unknown>) => result);
  const handlers: Record<string, (p: unknown) => void> = {};
  const bridge = {
    platform: 'linux',
    invoke,
    listen: vi.fn(async (ev: string, h: (p: unknown) => void) => {
      handlers[ev] = h;
      return () => {};
    }),
    opener: { openPath: vi.fn(async () => {}) },
  } as unknown as VelkorBridge;
  return { bridge, invoke, handlers };
}

describe('native adapter', () => {
  it.each<[string, (a: BackendAdapter) => Promise<unknown>, string, Record<string, unknown> | undefined]>([
    ['bootstrap', (a) => a.bootstrap(), 'bootstrap', undefined],
    ['account', (a) => a.account(), 'get_account', undefined],
    ['status', (a) => a.status(), 'tunnel_status', undefined],
    ['login', (a) => a.login('0912', 'pw'), 'login', { phone: '0912', password: 'pw' }],
    ['verify', (a) => a.verifyCode('0912', '1234'), 'verify_code', { phone: '0912', code: '1234' }],
    [
      'register',
      (a) => a.completeRegistration({ phone: 'p', verificationToken: 't', username: 'u', password: '', referralCode: '' }),
      'complete_registration',
      { phone: 'p', verificationToken: 't', username: 'u', password: '', referralCode: '' },
    ],
    ['save selection', (a) => a.saveSelection({ serverId: 4 }), 'save_selection', { gameId: null, appIds: null, serverId: 4, customName: null, customExe: null }],
    ['ping default', (a) => a.pingHost('h'), 'ping_host', { host: 'h', timeoutMs: 1500 }],
    ['probe default', (a) => a.probeHost('h'), 'probe_host', { host: 'h', count: 4 }],
    ['connect', (a) => a.connect(2, 'a.exe', 'x.com'), 'connect', { serverId: 2, gameApps: 'a.exe', routeDomains: 'x.com' }],
    ['session', (a) => a.sessionInfo(), 'session_info', undefined],
    ['diagnostics', (a) => a.diagnosticsPath(), 'diagnostics_path', undefined],
    ['diagnostics report', (a) => a.diagnosticsReport(), 'diagnostics_report', undefined],
    ['new config', (a) => a.devSaveConfig({ id: null, name: 'n', country: 'DE', conf: 'c' }), 'dev_save_config', { id: null, name: 'n', country: 'DE', conf: 'c' }],
    ['delete config', (a) => a.devDeleteConfig(7), 'dev_delete_config', { id: 7 }],
  ])('%s goes to its command with wire names', async (_n, call, cmd, args) => {
    const { bridge, invoke } = fakeBridge();
    await call(new BackendAdapter(bridge));
    expect(invoke).toHaveBeenCalledWith(cmd, args);
  });

  it('passes rejections through as the text and unwraps event payloads', async () => {
    const { bridge, handlers } = fakeBridge();
    (bridge.invoke as ReturnType<typeof vi.fn>).mockRejectedValueOnce('کانفیگ بخش [Peer] ندارد');
    const a = new BackendAdapter(bridge);
    await expect(a.devSaveConfig({ id: 1, name: '', country: '', conf: '' })).rejects.toBe('کانفیگ بخش [Peer] ندارد');
    const got: unknown[] = [];
    await a.listen('tunnel-state', (w) => got.push(w));
    await a.listen('setup-progress', (p) => got.push(p));
    handlers['tunnel-state']('connected');
    handlers['tunnel-state']({ payload: 'error' });
    handlers['setup-progress']({ stage: 'done', progress: 1, message: 'm' });
    handlers['setup-progress']({ payload: { stage: 'verifying', progress: 1, message: 'v' } });
    expect(got).toEqual(['connected', 'error', { stage: 'done', progress: 1, message: 'm' }, { stage: 'verifying', progress: 1, message: 'v' }]);
  });

  it.each([
    ['linux', true, ['/d/logs/velkor.log']],
    ['linux', false, ['/d/logs/velkor.log', '/d/logs']],
    ['windows', true, ['C:\\d\\logs\\velkor.log']],
  ] as const)('opens the log folder on %s with the log shown (log there: %s)', async (platform, hasLog, revealed) => {
    const { bridge } = fakeBridge();
    const reveal = vi.fn(async (p: string) => {
      if (!hasLog && p.endsWith('velkor.log')) throw 'این مسیر پیدا نشد';
    });
    Object.assign(bridge, { platform, opener: { revealItemInDir: reveal } });
    await new BackendAdapter(bridge).openDiagnostics(platform === 'windows' ? 'C:\\d\\logs' : '/d/logs');
    expect(reveal.mock.calls.map((c) => c[0])).toEqual(revealed);
  });

  it('rounds measured latency to whole milliseconds', async () => {
    const { bridge } = fakeBridge(41.6);
    expect(await new BackendAdapter(bridge).pingHost('h', 900)).toBe(42);
  });
});

describe('host detection', () => {
  const win = (search: string, bridge?: unknown) =>
    ({ navigator: { userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' }, location: { search }, __VELKOR__: bridge }) as never;
  const native = (w: never) => {
    const h = detectHost(w);
    if (h.mode === 'missing') throw new Error('no bridge');
    return h;
  };

  it('uses the bridge when injected and the demo otherwise', async () => {
    expect(detectHost(win('', fakeBridge().bridge)).mode).toBe('native');
    const demo = native(win(''));
    expect(demo.mode).toBe('demo');
    expect((await demo.backend.bootstrap()).dev_mode).toBe(false);
    expect((await native(win('?dev')).backend.bootstrap()).dev_mode).toBe(true);
    expect((await native(win('?x=1&dev=0')).backend.bootstrap()).dev_mode).toBe(true);
    expect(demo.shell.isWindows).toBe(false);
  });

  // Inside the program a missing bridge is a fault to show and log, never the demo.
  it.each([
    ['https://velkor.localhost/index.html', 'missing', 'windows'],
    ['velkor://app/index.html', 'missing', 'gtk'],
    ['http://velkor.localhost/index.html', 'demo', 'windows'],
    ['https://velkor.localhost.example.com/', 'demo', 'windows'],
    ['http://localhost:5173/?dev', 'demo', 'gtk'],
    ['file:///C:/velkor/index.html', 'demo', 'windows'],
  ])('%s without a bridge: %s', (href, mode, channel) => {
    const url = new URL(href);
    const posted: unknown[] = [];
    const post = vi.fn(function (this: unknown, m: string) {
      posted.push(this);
      return m;
    });
    const view = { postMessage: post };
    const w = {
      navigator: { userAgent: 'Mozilla/5.0 (Windows NT 10.0)' },
      location: { href, search: url.search, protocol: url.protocol, hostname: url.hostname },
      ...(channel === 'windows' ? { chrome: { webview: view } } : { webkit: { messageHandlers: { velkor: view } } }),
    };
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = detectHost(w as never);
    expect(host.mode).toBe(mode);
    expect((w as { __VELKOR_DEMO__?: unknown }).__VELKOR_DEMO__ === undefined).toBe(mode === 'missing');
    if (mode === 'missing') {
      // The log line goes through the view's raw channel, called on its own object.
      expect(post).toHaveBeenCalledTimes(1);
      expect(JSON.parse(post.mock.calls[0][0] as string)).toEqual({ velkorNoBridge: href });
      expect(posted[0]).toBe(view);
      expect(error).toHaveBeenCalled();
    } else {
      expect(post).not.toHaveBeenCalled();
    }
    error.mockRestore();
  });
});
