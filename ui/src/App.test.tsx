import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { render as plainRender } from 'preact';
import { App } from './App';
import { RootController, TIMING } from './controller';
import { BackendAdapter, bridgeShell, type VelkorBridge } from './backend/adapter';
import { demoCatalogue } from './backend/catalogue';
import type { UpdateEvent } from './backend/types';

afterEach(() => vi.useRealTimers());

/** A stand-in for the native shell: answers commands from a table, records everything else. */
function fakeBridge(over: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const listeners: Record<string, (p: unknown) => void> = {};
  const calls: string[] = [];
  const table: Record<string, (args: Record<string, unknown>) => unknown> = {
    bootstrap: () => ({ logged_in: true, connected: false, engine_installed: true, dev_mode: true }),
    check_backend: () => true,
    get_settings: () => ({ token: null, last_game_id: 2, last_app_ids: [], last_server_id: 7, custom_name: null, custom_exe: null, launch_minimized_hint: true }),
    get_games: () => demoCatalogue().map((g) => ({ ...g, bannerUrl: '' })),
    get_servers: () => [{ id: 7, name: 'Lab', location: '10.0.0.1:51820', country: 'DE', endpointHost: '10.0.0.1' }],
    session_info: () => ({ state: 'disconnected', since: null, server_id: null, endpoint_host: null }),
    ping_host: () => 33,
    probe_host: () => ({ median: 33, jitter: 1, loss: 0, samples: [33, 32, 33, 34] }),
    engine_status: () => ({ installed: true, path: '/x', version: '3.4.8.1', serviceRunning: true }),
    save_selection: () => null,
    ...over,
  };
  const window = { minimize: vi.fn(async () => {}), hide: vi.fn(async () => {}) };
  const updater = { check: vi.fn(async (): Promise<null | { version: string; downloadAndInstall: (cb: (e: UpdateEvent) => void) => Promise<void> }> => null) };
  const bridge = {
    platform: 'linux',
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push(cmd);
      const h = table[cmd];
      if (!h) throw `Unknown command ${cmd}`;
      return h(args);
    },
    listen: async (ev: string, h: (p: unknown) => void) => {
      listeners[ev] = h;
      return () => delete listeners[ev];
    },
    window,
    updater,
    process: { relaunch: vi.fn(async () => {}), exit: vi.fn() },
    dialog: { open: vi.fn() },
    opener: { openPath: vi.fn(), openUrl: vi.fn(), revealItemInDir: vi.fn() },
    app: { version: async () => '1.2.1', name: async () => 'Velkor' },
  } as unknown as VelkorBridge;
  const start = () => {
    const ctl = new RootController(new BackendAdapter(bridge), bridgeShell(bridge));
    render(<App controller={ctl} />);
    return ctl;
  };
  return { bridge, calls, listeners, window, updater, start };
}

describe('the page in the native host', () => {
  it('boots in developer mode without an account, with the title bar wired to the window', async () => {
    const b = fakeBridge();
    const ctl = b.start();
    // a stored game and server: one press from playing
    await waitFor(() => expect(ctl.state.screen).toBe('connection'));
    await screen.findByText('آمادهٔ اتصال');
    expect(b.calls.slice(0, 2)).toEqual(['bootstrap', 'check_backend']);
    expect(b.calls).not.toContain('get_account');
    expect(screen.queryByLabelText('خروج از حساب')).toBeNull();
    expect(screen.getByText('v1.2.1')).toBeTruthy();
    expect(document.querySelector('header')!.hasAttribute('data-drag-region')).toBe(true);
    expect(document.querySelector('.actions')!.hasAttribute('data-no-drag')).toBe(true);

    const steps = screen.getByRole('navigation', { name: 'مراحل' });
    const [s1, s2, s3] = [...steps.querySelectorAll('button')] as HTMLButtonElement[];
    expect([s1.disabled, s2.disabled, s3.disabled]).toEqual([false, false, false]);
    expect(s3.getAttribute('aria-current')).toBe('step');
    fireEvent.click(s1);
    await screen.findByText('بازی و برنامه‌ها را انتخاب کنید');
    expect(ctl.state.screen).toBe('games');

    fireEvent.click(screen.getByLabelText('کوچک‌کردن'));
    fireEvent.click(screen.getByLabelText('بستن'));
    expect(b.window.minimize).toHaveBeenCalled();
    expect(b.window.hide).toHaveBeenCalled();

    fireEvent.click(screen.getByLabelText('تنظیمات'));
    await screen.findByText(/آماده —/);
    expect(screen.queryByText('گزارش‌های اتصال')).toBeNull(); // this stand-in core has no diagnostics_path
    expect(screen.queryByText('کد دعوت شما')).toBeNull();
  }, 20000); // three screens and the settings dialog: slow on a loaded machine

  it('follows tunnel events, shows the live badge and sends the selection\'s texts to connect', async () => {
    const connect = vi.fn(() => 'connected');
    const b = fakeBridge({
      connect,
      session_info: () => ({ state: connect.mock.calls.length ? 'connected' : 'disconnected', since: 1000, server_id: 7, endpoint_host: '10.0.0.1' }),
    });
    const ctl = b.start();
    await screen.findByText('آمادهٔ اتصال');
    fireEvent.click(screen.getByLabelText('اتصال'));
    await screen.findByText('اتصال برقرار شد');
    expect(connect).toHaveBeenCalledWith({ serverId: 7, gameApps: 'cs2', routeDomains: '' });
    expect(ctl.state.since).toBe(1000);
    act(() => b.listeners['setup-progress']({ stage: 'downloading', progress: 0.5, message: 'x' }));
    expect(screen.getByText('۵۰٪')).toBeTruthy();
    act(() => b.listeners['setup-progress']({ stage: 'error', progress: 0, message: 'نصب نشد' }));
    fireEvent.click(screen.getByText('بستن'));
    act(() => ctl.set({ screen: 'games' }));
    fireEvent.click(screen.getByTitle('بازگشت به صفحه اتصال'));
    expect(ctl.state.screen).toBe('connection');
    act(() => b.listeners['tunnel-state']('disconnected'));
    expect(screen.getByText('اتصال قطع شد')).toBeTruthy();
    expect(screen.queryByTitle('بازگشت به صفحه اتصال')).toBeNull();
  });

  it('offers a periodic update in the title bar without opening the dialog or replacing it', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const b = fakeBridge();
    b.start();
    await screen.findByText('آمادهٔ اتصال');
    const first = { version: '1.3.0', downloadAndInstall: vi.fn(() => new Promise<void>(() => {})) };
    b.updater.check.mockResolvedValue(first);
    await act(async () => void (await vi.advanceTimersByTimeAsync(TIMING.updatePeriod)));
    const button = await screen.findByLabelText('به‌روزرسانی به نسخه 1.3.0');
    expect(button.getAttribute('title')).toBe('دریافت نسخه 1.3.0');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    b.updater.check.mockResolvedValue({ version: '1.4.0', downloadAndInstall: vi.fn() });
    await act(async () => void (await vi.advanceTimersByTimeAsync(TIMING.updatePeriod)));
    expect(screen.getByLabelText('به‌روزرسانی به نسخه 1.3.0')).toBeTruthy();
    fireEvent.click(button);
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    await act(async () => {}); // the core notes an up tunnel first
    expect(first.downloadAndInstall).toHaveBeenCalledTimes(1);
  });

  it('retries from the offline screen through the whole boot', async () => {
    let reachable = false;
    const b = fakeBridge({ check_backend: () => reachable });
    b.start();
    const retry = await screen.findByText('تلاش دوباره');
    expect(screen.getByText('اتصال به سرور برقرار نشد')).toBeTruthy();
    reachable = true;
    const checks = b.updater.check.mock.calls.length;
    fireEvent.click(retry);
    await waitFor(() => expect(screen.queryByText('آمادهٔ اتصال')).toBeTruthy());
    expect(b.updater.check.mock.calls.length).toBe(checks + 1);
  });
});

describe('boot outcome, whatever the timing', () => {
  // Rendered without act(): effects run when the browser would run them, so an outcome
  // that arrives before the view subscribes is not rescued by the test harness.
  const outcomes = {
    'an update at once': { over: {}, update: true, shows: 'به‌روزرسانی ولکور آماده است' },
    'an unreachable service': { over: { check_backend: () => false }, update: false, shows: 'اتصال به سرور برقرار نشد' },
    'a failing bootstrap': { over: { bootstrap: () => Promise.reject('x') }, update: false, shows: 'اتصال به سرور برقرار نشد' },
  };
  const delays = ['sync', 0, 5, 60] as const;
  const cases = Object.entries(outcomes).flatMap(([name, o]) => delays.map((d) => [name, d, o] as const));

  it.each(cases)('%s, answered %s ms', async (_name, delay, o) => {
    const b = fakeBridge(o.over);
    const after = <T,>(v: () => T): Promise<T> =>
      delay === 'sync' ? Promise.resolve().then(v) : new Promise((r, j) => setTimeout(() => Promise.resolve().then(v).then(r, j), delay));
    const invoke = b.bridge.invoke;
    b.bridge.invoke = (cmd, args) => after(() => invoke(cmd, args));
    const update = { version: '1.3.0', downloadAndInstall: () => new Promise<void>(() => {}) };
    b.updater.check.mockImplementation(() => after(() => (o.update ? update : null)));
    const ctl = new RootController(new BackendAdapter(b.bridge), bridgeShell(b.bridge));
    const root = document.createElement('div');
    document.body.append(root);
    plainRender(<App controller={ctl} />, root);
    for (let i = 0; i < 100 && !root.textContent!.includes(o.shows); i++) await new Promise((r) => setTimeout(r, 10));
    expect(root.textContent).toContain(o.shows);
    plainRender(null, root);
    root.remove();
  });
});

describe('account refresh', () => {
  it('runs every 20 s outside developer mode while signed in', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let n = 0;
    const b = fakeBridge({
      bootstrap: () => ({ logged_in: true, connected: false, engine_installed: true, dev_mode: false }),
      get_account: () => ({ user: { id: 1, phone: '', username: '', name: '', role: 'user', referralCode: `C${++n}` } }),
    });
    const ctl = b.start();
    await screen.findByText('آمادهٔ اتصال');
    await waitFor(() => expect(ctl.state.account?.user.referralCode).toBe('C1'));
    await act(async () => void (await vi.advanceTimersByTimeAsync(TIMING.accountPeriod)));
    expect(ctl.state.account?.user.referralCode).toBe('C2');
    act(() => ctl.set({ screen: 'login' }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(3 * TIMING.accountPeriod)));
    expect(n).toBe(2);
  });
});
