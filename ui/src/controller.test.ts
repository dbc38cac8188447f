import { afterEach, describe, expect, it, vi } from 'vitest';
import { hasRoute, pendingRoute, RootController, RUNNING_DETAIL } from './controller';
import { DemoBackend, PICKED_MISMATCH } from './backend/demo';
import { demoShell } from './backend/host';
import type { PendingUpdate, SelectionSave, Settings, Shell } from './backend/types';
import { CONTROL_CHAR_TEXT } from './lib/mixed';

const flush = async (n = 20) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
};

function setup(opts: { dev?: boolean; native?: boolean; update?: PendingUpdate | null } = {}) {
  // A returning player: a game and a server stored.
  const backend = new DemoBackend({ dev: !!opts.dev, speed: 1e6, random: () => 0.5, settings: { last_server_id: 1 } });
  const shell: Shell = { ...demoShell('linux'), native: !!opts.native, checkUpdate: vi.fn(async () => opts.update ?? null) };
  const ctl = new RootController(backend, shell);
  return { backend, shell, ctl };
}

async function until(pred: () => boolean) {
  for (let i = 0; i < 2000 && !pred(); i++) await new Promise((r) => setTimeout(r, 1));
  expect(pred()).toBe(true);
}

afterEach(() => vi.useRealTimers());

describe('boot', () => {
  it('lands on games with the demo selection, apps of kind "app" only, and measured servers', async () => {
    const { ctl } = setup();
    ctl.start();
    await until(() => ctl.state.screen === 'connection' && !ctl.state.pingTesting);
    const s = ctl.state;
    expect(s.selection).toMatchObject({ kind: 'game', game: { id: 1 } });
    expect(s.selectedApps.map((a) => a.id)).toEqual([20]);
    expect(s.selectedServer?.id).toBe(1);
    expect(s.pings[6]).toMatchObject({ status: 'fail' });
    expect(s.pings[1].status).toBe('ok');
    expect(s.account?.user.referralCode).toBe('VKDEMO123');
    expect(s.bootBusy).toBe(false);
    ctl.dispose();
  });

  it('waits for the update dialog before calling the core, and resumes on "continue"', async () => {
    const update: PendingUpdate = { version: '1.3.0', downloadAndInstall: async () => {} };
    const { ctl, backend } = setup({ native: true, update });
    const bootstrap = vi.spyOn(backend, 'bootstrap');
    ctl.start();
    await until(() => ctl.state.updateDialogOpen);
    await flush();
    expect(bootstrap).not.toHaveBeenCalled();
    expect(ctl.state).toMatchObject({ screen: 'boot', updateFoundAtBoot: true, bootBusy: false });
    await ctl.continueWithCurrent();
    expect(bootstrap).toHaveBeenCalledTimes(1);
    expect(ctl.state).toMatchObject({ screen: 'connection', pendingUpdate: null, updateDialogOpen: false, bootBusy: false });
    ctl.dispose();
  });

  it('counts an update check that hangs as no update after seven seconds', async () => {
    vi.useFakeTimers();
    const { ctl, shell } = setup({ native: true });
    shell.checkUpdate = () => new Promise(() => {});
    const p = ctl.checkUpdate();
    await vi.advanceTimersByTimeAsync(6999);
    let done = false;
    void p.then(() => (done = true));
    await flush();
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await p).toBeNull();
  });

  it('asks the start questions together: the first screen waits for the slowest, not their sum', async () => {
    const { ctl, backend } = setup({ dev: true });
    let answerBootstrap = () => {};
    const realBootstrap = backend.bootstrap.bind(backend);
    backend.bootstrap = () => new Promise((ok) => (answerBootstrap = () => ok(realBootstrap())));
    const checkBackend = vi.spyOn(backend, 'checkBackend');
    const sessionInfo = vi.spyOn(backend, 'sessionInfo');
    let answerSettings = () => {};
    const realSettings = backend.getSettings.bind(backend);
    backend.getSettings = () => new Promise((ok) => (answerSettings = () => ok(realSettings())));
    const boot = ctl.boot();
    await flush();
    expect(checkBackend).toHaveBeenCalledTimes(1);  // while bootstrap is still out
    answerBootstrap();
    await until(() => sessionInfo.mock.calls.length === 1);  // while the settings are still out
    expect(ctl.state.screen).toBe('boot');
    answerSettings();
    await boot;
    expect(ctl.state.screen).toBe('games');
  });

  it('shows the offline screen when the service is unreachable, even in developer mode', async () => {
    const { ctl, backend } = setup({ dev: true });
    backend.checkBackend = async () => false;
    await ctl.boot();
    expect(ctl.state.screen).toBe('offline');
  });

  it('goes to login when not signed in, and to offline when bootstrap fails', async () => {
    const a = setup();
    a.backend.signedIn = false;
    await a.ctl.boot();
    expect(a.ctl.state.screen).toBe('login');
    const b = setup();
    b.backend.bootstrap = async () => Promise.reject('x');
    await b.ctl.boot();
    expect(b.ctl.state.screen).toBe('offline');
  });

  it('restores the catalogue game over a stored custom list, which stays as the saved custom game', async () => {
    const { ctl, backend } = setup();
    const settings: Settings = {
      token: null, last_game_id: 4, last_app_ids: [15, 2, 21], last_server_id: 99,
      custom_name: '', custom_exe: 'My.exe, my.EXE, ,D:\\G', launch_minimized_hint: true,
    };
    backend.getSettings = async () => settings;
    await ctl.boot();
    expect(ctl.state.selection).toMatchObject({ kind: 'game', game: { slug: 'dota2' } });
    expect(ctl.state.savedCustom).toEqual({ name: 'My.exe', exes: ['My.exe', 'D:\\G'] });
    expect(ctl.state.selectedApps.map((a) => a.slug)).toEqual(['steam', 'discord']);
    expect(ctl.state.selectedServer).toBeNull();

    backend.getSettings = async () => ({ ...settings, last_game_id: null, custom_name: 'Arc' });
    await ctl.boot();
    expect(ctl.state.selection).toEqual({ kind: 'custom', name: 'Arc', exes: ['My.exe', 'D:\\G'] });
  });

  it('opens the connection screen when the core reports a live tunnel', async () => {
    const { ctl, backend } = setup();
    backend.engineInstalled = true;
    await backend.connect(3, '', '');
    await ctl.boot();
    expect(ctl.state).toMatchObject({ screen: 'connection', tunnelState: 'connected', since: backend.since, selectedServer: { id: 3 } });
  });

  it('falls back to games in developer mode and to login otherwise when the data load fails', async () => {
    const dev = setup({ dev: true });
    dev.backend.games = async () => Promise.reject('boom');
    await dev.ctl.boot();
    expect(dev.ctl.state.screen).toBe('games');
    const user = setup();
    user.backend.servers = async () => Promise.reject('boom');
    await user.ctl.boot();
    expect(user.ctl.state.screen).toBe('login');
  });
});

describe('events', () => {
  it('toasts a drop only when the view showed a connection', () => {
    const { ctl } = setup();
    ctl.onTunnelState('disconnected');
    expect(ctl.state.toast).toBeNull();
    ctl.set({ tunnelState: 'connected', since: 5 });
    ctl.onTunnelState('connected');
    expect(ctl.state.since).toBe(5);
    ctl.onTunnelState('disconnected');
    expect(ctl.state).toMatchObject({ tunnelState: 'disconnected', since: null, toast: { message: 'اتصال قطع شد', bad: true } });
    ctl.dispose();
  });

  it('closes a "done" setup dialog after 1.2 s unless a newer payload arrived', async () => {
    vi.useFakeTimers();
    const { ctl } = setup();
    ctl.onSetupProgress({ stage: 'done', progress: 1, message: '' });
    await vi.advanceTimersByTimeAsync(1199);
    expect(ctl.state.setupProgress).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(ctl.state.setupProgress).toBeNull();

    ctl.onSetupProgress({ stage: 'done', progress: 1, message: '' });
    ctl.onSetupProgress({ stage: 'downloading', progress: 0.2, message: '' });
    await vi.advanceTimersByTimeAsync(1500);
    expect(ctl.state.setupProgress?.stage).toBe('downloading');
  });

  it('replaces a toast and hides it 3.6 s after the last one', async () => {
    vi.useFakeTimers();
    const { ctl } = setup();
    ctl.toast('a');
    await vi.advanceTimersByTimeAsync(3000);
    ctl.toast('b', true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(ctl.state.toast).toMatchObject({ message: 'b', bad: true });
    await vi.advanceTimersByTimeAsync(600);
    expect(ctl.state.toast).toBeNull();
  });
});

describe('connecting', () => {
  async function ready(dev = false) {
    const t = setup({ dev });
    t.ctl.start();
    await until(() => t.ctl.state.screen === 'connection');
    t.backend.engineInstalled = true;
    return t;
  }

  it('connects with the selection\'s texts and disconnects with the power button', async () => {
    const { ctl, backend } = await ready();
    const connect = vi.spyOn(backend, 'connect');
    ctl.pickGame(ctl.state.games.find((g) => g.slug === 'cs2')!);
    ctl.toggleApp(ctl.state.games.find((g) => g.slug === 'discord')!);
    await ctl.power();
    expect(connect.mock.calls[0][0]).toBe(1);
    // a Linux host sends the Linux process names where an entry has them
    expect(connect.mock.calls[0][1]).toBe('cs2, Battle.net.exe, Battle.net Helper.exe, Agent.exe, discord');
    expect(connect.mock.calls[0][2]).toContain('*.discord.gg');
    expect(ctl.state).toMatchObject({ tunnelState: 'connected', since: backend.since, toast: { message: 'اتصال برقرار شد', bad: false } });
    await ctl.power();
    // asked for: a plain message, not the red one of a drop
    expect(ctl.state).toMatchObject({ tunnelState: 'disconnected', since: null, toast: { message: 'اتصال قطع شد', bad: false } });
  });

  it('reports a tunnel the core does not confirm', async () => {
    const { ctl, backend } = await ready();
    backend.sessionInfo = async () => ({ state: 'disconnected', since: null, server_id: null, endpoint_host: null });
    await ctl.power();
    expect(ctl.state).toMatchObject({ tunnelState: 'disconnected', toast: { message: 'برقراری اتصال ناموفق بود' } });
    backend.connect = async () => 'error';
    await ctl.power();
    expect(ctl.state.tunnelState).toBe('error');
  });

  const FAILOVER = { state: 'connected', serverId: 3, failedServerId: 1, failure: 'دست‌دهی کامل نشد: handshake timeout' } as const;
  it.each([
    ['a plain answer', 'connected', 1, { server: 1, message: 'اتصال برقرار شد' }],
    ['the failover answer', FAILOVER, 3, { server: 3, message: 'اتصال به ترکیه — استانبول برقرار شد', detail: 'آلمان — فرانکفورت: دست‌دهی کامل نشد: handshake timeout' }],
    ['the failover answer, the core naming no server', FAILOVER, null, { server: 3, message: 'اتصال به ترکیه — استانبول برقرار شد', detail: 'آلمان — فرانکفورت: دست‌دهی کامل نشد: handshake timeout' }],
    ['the failover answer without a failure text', { ...FAILOVER, failure: '' }, 3, { server: 3, message: 'اتصال به ترکیه — استانبول برقرار شد' }],
    ['the failover answer naming the chosen server', { ...FAILOVER, serverId: 1 }, 1, { server: 1, message: 'اتصال برقرار شد' }],
    ['an object naming no server', { state: 'connected' }, 1, { server: 1, message: 'اتصال برقرار شد' }],
    ['an object of another state', { state: 'disconnected' }, 1, { server: 1, message: 'برقراری اتصال ناموفق بود', down: true }],
    ['an answer naming programs already running', { state: 'connected', running: ['cs2.exe', 'steam.exe'] }, 1, { server: 1, message: 'اتصال برقرار شد؛ cs2.exe، steam.exe از پیش در حال اجرا بود', detail: RUNNING_DETAIL, warn: true }],
    ['a failover answer naming a program already running', { ...FAILOVER, running: ['cs2.exe'] }, 3, { server: 3, message: 'اتصال به ترکیه — استانبول برقرار شد؛ cs2.exe از پیش در حال اجرا بود', detail: RUNNING_DETAIL, saved: 3, warn: true }],
    ['a running list that is not names', { state: 'connected', running: [3, ''] }, 1, { server: 1, message: 'اتصال برقرار شد' }],
    ['an answer naming programs the kill switch cannot block', { state: 'connected', notCovered: ['launcher.exe'] }, 1, { server: 1, message: 'اتصال برقرار شد', detail: 'قطع اینترنت بدون تونل این برنامه‌ها را نمی‌شناسد: launcher.exe' }],
  ] as const)('takes %s', async (_, answer, sessionServer, want) => {
    const { ctl, backend } = await ready();
    backend.connect = async () => answer as never;
    backend.sessionInfo = async () => ({ state: 'connected', since: 5, server_id: sessionServer, endpoint_host: null });
    const save = vi.spyOn(backend, 'saveSelection');
    await ctl.power();
    expect(ctl.state.selectedServer?.id).toBe(want.server);
    expect(ctl.state.tunnelState).toBe('down' in want ? 'disconnected' : 'connected');
    expect(ctl.state.toast).toMatchObject({ message: want.message, bad: 'down' in want || 'warn' in want });
    expect(ctl.state.toast?.detail).toBe('detail' in want ? want.detail : undefined);
    // the failover's server is the tunnel's, never stored over the player's own choice
    const saved = save.mock.calls.map((c) => (c as unknown[] as [SelectionSave])[0].serverId).filter((id) => id != null);
    expect(saved).toEqual([]);
  });

  it('shows the core\'s message when connect fails', async () => {
    const { ctl, backend } = await ready();
    backend.connect = async () => Promise.reject('سرور پاسخ نداد');
    await ctl.power();
    expect(ctl.state).toMatchObject({ tunnelState: 'disconnected', toast: { message: 'سرور پاسخ نداد', bad: true } });
  });

  it('needs an active subscription outside developer mode', async () => {
    const { ctl, backend } = await ready();
    const connect = vi.spyOn(backend, 'connect');
    ctl.set({ account: { ...ctl.state.account!, subscription: null } });
    await ctl.connectFlow();
    expect(connect).not.toHaveBeenCalled();
    expect(ctl.state.toast?.message).toBe('اشتراک فعالی ندارید — برای فعال‌سازی با مدیریت تماس بگیرید');
  });

  it('reconnects at once when another server is picked while connected', async () => {
    const { ctl, backend } = await ready();
    await ctl.power();
    const connect = vi.spyOn(backend, 'connect');
    ctl.pickServer(ctl.state.servers[2]);
    expect(ctl.state.tunnelState).toBe('connecting');
    await until(() => ctl.state.tunnelState === 'connected');
    expect(connect).toHaveBeenCalledTimes(1);
    expect(connect.mock.calls[0][0]).toBe(3);
    await ctl.power();
    ctl.pickServer(ctl.state.servers[1]);
    expect(ctl.state).toMatchObject({ screen: 'connection', tunnelState: 'disconnected', selectedServer: { id: 2 } });
  });

  it('signs out to the login screen, keeping the lists and the saved custom game', async () => {
    const { ctl } = await ready();
    ctl.pickCustom('X', ['x.exe']);
    await ctl.signOut();
    expect(ctl.state).toMatchObject({ screen: 'login', selection: null, selectedApps: [], selectedServer: null, account: null, savedCustom: { name: 'X' } });
    expect(ctl.state.servers).toHaveLength(6);
  });
});

describe('failures and a dropped tunnel', () => {
  async function connected() {
    const t = setup();
    t.ctl.start();
    await until(() => t.ctl.state.screen === 'connection');
    t.backend.engineInstalled = true;
    await t.ctl.power();
    expect(t.ctl.state.tunnelState).toBe('connected');
    return t;
  }

  it('keeps the offline screen with its busy button while a retry runs', async () => {
    const { ctl, backend } = setup();
    let answer!: (v: boolean) => void;
    backend.checkBackend = async () => false;
    await ctl.boot();
    expect(ctl.state.screen).toBe('offline');
    backend.checkBackend = () => new Promise((r) => (answer = r));
    const retry = ctl.boot();
    await flush();
    expect(ctl.state).toMatchObject({ screen: 'offline', bootBusy: true });
    answer(true);
    await retry;
    expect(ctl.state).toMatchObject({ screen: 'connection', bootBusy: false });
  });

  it('keeps a failed connect or install on the screen until the next attempt', async () => {
    const { ctl, backend } = setup();
    await ctl.boot();
    backend.engineInstalled = true;
    backend.connect = async () => Promise.reject('اتصال ناموفق: Access is denied (5)');
    await ctl.power();
    expect(ctl.state.failure).toBe('اتصال ناموفق: Access is denied (5)');
    backend.installEngine = async () => Promise.reject('نصب نشد');
    await ctl.installEngine(false);
    expect(ctl.state.failure).toBe('نصب نشد');
    let release!: () => void;
    backend.connect = () => new Promise((r) => (release = () => r('connected')));
    const attempt = ctl.power();
    expect(ctl.state.failure).toBeNull();
    release();
    await attempt;
  });

  it('refuses control characters before calling the core', async () => {
    const { ctl, backend } = setup();
    await ctl.boot();
    const connect = vi.spyOn(backend, 'connect');
    for (const exe of ['a.exe\nb.exe', 'a.exe\r', 'tab\there']) {
      ctl.pickCustom('X', [exe]);
      await ctl.power();
      expect(connect).not.toHaveBeenCalled();
      expect(ctl.state.toast).toMatchObject({ message: CONTROL_CHAR_TEXT, bad: true });
      expect(ctl.state.tunnelState).toBe('disconnected');
    }
    const game = { ...ctl.state.games.find((g) => g.slug === 'cs2')!, routeDomains: 'a.com\n[Peer]' };
    ctl.pickGame(game);
    await ctl.power();
    expect(connect).not.toHaveBeenCalled();
  });

  it('shows a reconnect with its attempt, lets the power button stop it, and toasts that stop as asked for', async () => {
    const { ctl, backend } = await connected();
    const drop = backend.dropTunnel(5);
    expect(ctl.state).toMatchObject({ tunnelState: 'connecting', since: null, reconnect: { attempt: 1, max: 6 } });
    await ctl.power();
    await drop;
    expect(ctl.state).toMatchObject({ tunnelState: 'disconnected', reconnect: null });
    expect(ctl.state.toast).toMatchObject({ message: 'اتصال قطع شد', bad: false });
    expect(backend.tunnel).toBe('disconnected');
  });

  it('comes back connected after a reconnect, or toasts the drop when it gives up or is off', async () => {
    const t = await connected();
    await t.backend.dropTunnel(1);
    expect(t.ctl.state).toMatchObject({ tunnelState: 'connected', reconnect: null });
    await until(() => t.ctl.state.since != null);

    await t.backend.dropTunnel(6);
    expect(t.ctl.state).toMatchObject({ tunnelState: 'disconnected', reconnect: null, toast: { message: 'اتصال قطع شد', bad: true } });

    const off = await connected();
    await off.backend.setPreferences({ autoReconnect: false });
    await off.backend.dropTunnel();
    expect(off.ctl.state).toMatchObject({ tunnelState: 'disconnected', toast: { message: 'اتصال قطع شد', bad: true } });
  });
});

describe('the screen follows the tunnel', () => {
  async function connected() {
    const t = setup();
    t.ctl.start();
    await until(() => t.ctl.state.screen === 'connection');
    t.backend.engineInstalled = true;
    return t;
  }
  const settled = (ctl: RootController) => ctl.state.tunnelState !== 'connecting' && !ctl.state.disconnecting;

  // A pick in each state of the tunnel: once settled, the server shown is the one the core names.
  const table: { state: string; enter: (t: Awaited<ReturnType<typeof connected>>) => Promise<void> | void; connects: number; up: boolean }[] = [
    { state: 'connected', enter: (t) => t.ctl.power(), connects: 2, up: true },
    // the tries before the pick would fail; left alone the core comes back on the old server
    { state: 'reconnecting', enter: async (t) => { await t.ctl.power(); void t.backend.dropTunnel(5); }, connects: 2, up: true },
    { state: 'connecting', enter: (t) => { void t.ctl.power(); }, connects: 2, up: true },
    { state: 'disconnected', enter: () => {}, connects: 0, up: false },
  ];
  for (const row of table) {
    it(`a pick while ${row.state} leaves the chip on the server of session_info`, async () => {
      const t = await connected();
      const connect = vi.spyOn(t.backend, 'connect');
      await row.enter(t);
      if (row.state === 'reconnecting') expect(t.ctl.state.reconnect).not.toBeNull();
      t.ctl.pickServer(t.ctl.state.servers[2]);
      await until(() => settled(t.ctl));
      await new Promise((r) => setTimeout(r, 30));
      const info = await t.backend.sessionInfo();
      expect(t.ctl.state.selectedServer?.id).toBe(3);
      expect(info.server_id).toBe(row.up ? 3 : null);
      expect(t.ctl.state.tunnelState).toBe(row.up ? 'connected' : 'disconnected');
      expect(connect.mock.calls.filter((c) => c[0] === 3)).toHaveLength(row.up ? 1 : 0);
      expect(connect).toHaveBeenCalledTimes(row.connects);
      expect(t.ctl.state.failure).toBeNull();
      t.ctl.dispose();
    });
  }

  it('keeps the give-up on the screen until the next connect, and shows nothing after a stop', async () => {
    const t = await connected();
    await t.ctl.power();
    await t.backend.dropTunnel(6);
    expect(t.ctl.state.lost?.message).toMatch(/^اتصال مجدد پس از ۶ تلاش برقرار نشد: /);
    expect(t.ctl.state.lost?.at).toBeGreaterThan(0);
    expect(t.ctl.state.tunnelState).toBe('disconnected');
    await t.ctl.connectFlow();
    expect(t.ctl.state).toMatchObject({ lost: null, tunnelState: 'connected' });
    await t.ctl.power();
    expect(t.ctl.state.lost).toBeNull();
    await t.backend.setPreferences({ autoReconnect: false });
    await t.ctl.power();
    await t.backend.dropTunnel();
    expect(t.ctl.state.lost?.message).toContain('خودکار خاموش');
    t.ctl.dispose();
  });

  it('shows the stop at once while the engine takes its time, and presses once', async () => {
    const t = await connected();
    await t.ctl.power();
    let finish!: () => void;
    const real = t.backend.disconnect.bind(t.backend);
    const disconnect = vi.fn(() => new Promise<void>((r) => (finish = () => void real().then(r))));
    t.backend.disconnect = disconnect;
    const stop = t.ctl.power();
    expect(t.ctl.state).toMatchObject({ disconnecting: true, since: null });
    void t.ctl.power();
    t.ctl.pickServer(t.ctl.state.servers[2]);
    expect(disconnect).toHaveBeenCalledTimes(1);
    finish();
    await stop;
    expect(t.ctl.state).toMatchObject({ disconnecting: false, tunnelState: 'disconnected', lost: null });
    t.ctl.dispose();
  });

  it('cancels a slow connect: back to ready, no error, and the late answer changes nothing', async () => {
    const t = await connected();
    let answer!: (s: 'connected') => void;
    t.backend.connect = () => new Promise((r) => (answer = r));
    const attempt = t.ctl.power();
    expect(t.ctl.state.tunnelState).toBe('connecting');
    await t.ctl.power();
    expect(t.ctl.state).toMatchObject({ tunnelState: 'disconnected', disconnecting: false, failure: null, toast: { message: 'اتصال لغو شد', bad: false } });
    answer('connected');
    await attempt;
    expect(t.ctl.state).toMatchObject({ tunnelState: 'disconnected', failure: null });
    t.ctl.dispose();
  });
});

describe('picks made while connected', () => {
  async function connectedWith(slug: string) {
    const t = setup();
    t.ctl.start();
    await until(() => t.ctl.state.screen === 'connection');
    t.backend.engineInstalled = true;
    t.ctl.pickGame(t.ctl.state.games.find((g) => g.slug === slug)!);
    await t.ctl.power();
    expect(t.ctl.state.tunnelState).toBe('connected');
    const connect = vi.spyOn(t.backend, 'connect');
    const save = vi.spyOn(t.backend, 'saveSelection');
    return { ...t, connect, save, game: (s: string) => t.ctl.state.games.find((g) => g.slug === s)! };
  }

  it('keeps the chips on what the tunnel carries until applied, then reconnects with the new list and stores it', async () => {
    const { ctl, connect, save, game } = await connectedWith('cs2');
    ctl.pickGame(game('dota2'));
    ctl.toggleApp(game('discord'));
    expect(ctl.state.routed?.selection).toMatchObject({ game: { slug: 'cs2' } });
    expect(pendingRoute(ctl.state, false)).toBe(true);
    expect(connect).not.toHaveBeenCalled();
    // stored now, the next start would claim Dota 2 is routed
    expect(save).not.toHaveBeenCalled();

    await ctl.applyRoute();
    expect(connect).toHaveBeenCalledTimes(1);
    expect(connect.mock.calls[0][1]).toContain('dota2');
    expect(connect.mock.calls[0][1]).toContain('discord');
    expect(connect.mock.calls[0][1]).not.toContain('cs2');
    expect(ctl.state.routed?.selection).toMatchObject({ game: { slug: 'dota2' } });
    expect(pendingRoute(ctl.state, false)).toBe(false);
    expect(ctl.state.toast?.message).toBe('اتصال با انتخاب تازه دوباره برقرار شد');
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ gameId: game('dota2').id }));
  });

  it('picking the same server again applies pending picks; putting them back leaves the tunnel alone', async () => {
    const t = await connectedWith('cs2');
    t.ctl.toggleApp(t.game('discord'));
    t.ctl.toggleApp(t.game('discord'));
    expect(pendingRoute(t.ctl.state, false)).toBe(false);
    t.ctl.pickServer(t.ctl.state.selectedServer!);
    expect(t.connect).not.toHaveBeenCalled();

    t.ctl.pickGame(t.game('rust'));
    t.ctl.discardRoute();
    expect(t.ctl.state.selection).toMatchObject({ game: { slug: 'cs2' } });
    expect(pendingRoute(t.ctl.state, false)).toBe(false);

    t.ctl.pickGame(t.game('rust'));
    t.ctl.pickServer(t.ctl.state.selectedServer!);
    await until(() => t.ctl.state.tunnelState === 'connected' && t.connect.mock.calls.length === 1);
    expect(t.connect.mock.calls[0][1]).toContain('RustClient');
  });

  it('a stop stores the picks made meanwhile; a tunnel brought up by the tray carries the stored ones', async () => {
    const t = await connectedWith('cs2');
    t.ctl.pickGame(t.game('rust'));
    await t.ctl.power();
    expect(t.save).toHaveBeenLastCalledWith(expect.objectContaining({ gameId: t.game('rust').id }));
    // the tray's connect: no connect of the page's own, the core up on the stored picks
    t.ctl.onTunnelState('connecting');
    t.ctl.onTunnelState('connected');
    expect(t.ctl.state.routed?.selection).toMatchObject({ game: { slug: 'rust' } });
    expect(t.ctl.state.toast?.bad).toBe(false);
  });
});

describe('companion apps alone', () => {
  it('connect with only the apps\' programs, stored as no game, and come back that way', async () => {
    const t = setup();
    t.ctl.start();
    await until(() => t.ctl.state.screen === 'connection');
    t.backend.engineInstalled = true;
    const connect = vi.spyOn(t.backend, 'connect');
    const save = vi.spyOn(t.backend, 'saveSelection');
    t.ctl.clearGame();
    expect(save).toHaveBeenLastCalledWith({ appIds: [20], gameId: 0 });
    expect(hasRoute(t.ctl.state)).toBe(true);
    await t.ctl.power();
    expect(connect.mock.calls[0][1]).toBe('Battle.net.exe, Battle.net Helper.exe, Agent.exe');
    expect(t.ctl.state.tunnelState).toBe('connected');

    const next = new RootController(t.backend, t.shell);
    await next.boot();
    expect(next.state).toMatchObject({ selection: null, screen: 'connection', routed: { selection: null } });
    expect(next.state.selectedApps.map((a) => a.id)).toEqual([20]);
    t.ctl.dispose();
    next.dispose();
  });
});

describe('the first connect installs the engine', () => {
  const started: RootController[] = [];
  afterEach(() => started.splice(0).forEach((c) => c.dispose()));

  async function firstConnect(picked: string[] | null = null) {
    const t = setup();
    started.push(t.ctl);
    t.shell.pickFiles = vi.fn(async () => picked);
    t.ctl.start();
    await until(() => t.ctl.state.screen === 'connection' && !t.ctl.state.pingTesting);
    t.backend.engineInstalled = false;
    return t;
  }

  it('can be left mid-download: the connect ends quietly and nothing is installed', async () => {
    const { ctl, backend } = await firstConnect();
    const cancel = vi.spyOn(backend, 'cancelEngineSetup');
    const connecting = ctl.power();
    await until(() => ctl.state.setupProgress?.stage === 'downloading');
    await ctl.cancelSetup();
    await connecting;
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(ctl.state).toMatchObject({ setupProgress: null, failure: null, tunnelState: 'disconnected' });
    expect(ctl.state.toast).toMatchObject({ message: 'نصب موتور اتصال لغو شد', bad: false });
    expect(backend.engineInstalled).toBe(false);
  });

  it('retries a failed download as the connect it was, then connects with the installer the player picked', async () => {
    const { ctl, backend, shell } = await firstConnect(['D:\\دانلودها\\wiresock-secure-connect-x64-3.4.8.1.exe']);
    const failure = 'دانلود موتور اتصال ناموفق بود؛ اینترنت را بررسی کنید و دوباره تلاش کنید.';
    backend.downloadFailure = failure;
    const connect = vi.spyOn(backend, 'connect');
    await ctl.power();
    expect(ctl.state.setupProgress).toMatchObject({ stage: 'error', message: failure });
    expect(ctl.state.failure).toBe(failure);

    await ctl.retrySetup();
    expect(connect).toHaveBeenCalledTimes(2);
    expect(ctl.state.setupProgress?.stage).toBe('error');

    const fromFile = vi.spyOn(backend, 'installEngineFromFile');
    await ctl.pickInstaller();
    expect(shell.pickFiles).toHaveBeenCalledWith(expect.any(String), [{ name: 'نصب‌کننده', extensions: ['exe'] }]);
    expect(fromFile).toHaveBeenCalledWith('D:\\دانلودها\\wiresock-secure-connect-x64-3.4.8.1.exe');
    expect(connect).toHaveBeenCalledTimes(3);
    expect(ctl.state).toMatchObject({ tunnelState: 'connected', failure: null });
  });

  it('refuses a picked file that is not the vendor installer and stays on the dialog; a closed picker does nothing', async () => {
    const { ctl, backend, shell } = await firstConnect(['C:\\Users\\me\\Downloads\\setup.exe']);
    backend.downloadFailure = 'دانلود قطع شد؛ دوباره تلاش کنید.';
    await ctl.power();
    const connect = vi.spyOn(backend, 'connect');
    await ctl.pickInstaller();
    expect(ctl.state.setupProgress).toMatchObject({ stage: 'error', message: PICKED_MISMATCH });
    expect(ctl.state.failure).toBe(PICKED_MISMATCH);
    expect(connect).not.toHaveBeenCalled();
    expect(backend.engineInstalled).toBe(false);

    shell.pickFiles = async () => null;
    const fromFile = vi.spyOn(backend, 'installEngineFromFile');
    await ctl.pickInstaller();
    expect(fromFile).not.toHaveBeenCalled();
    expect(ctl.state.setupProgress?.stage).toBe('error');
  });

  it('says the cancel came too late once the installer runs, and the install goes on', async () => {
    const { ctl, backend } = await firstConnect();
    const connecting = ctl.power();
    await until(() => ctl.state.setupProgress?.stage === 'installing');
    await ctl.cancelSetup();
    expect(ctl.state.toast?.message).toMatch(/دیگر لغو نمی‌شود/);
    await connecting;
    expect(backend.engineInstalled).toBe(true);
    expect(ctl.state.tunnelState).toBe('connected');
  });
});

describe('an update while connected', () => {
  it('asks the core to note the tunnel only when one is up', async () => {
    const { ctl, backend } = setup();
    await ctl.boot();
    backend.engineInstalled = true;
    const note = vi.spyOn(backend, 'resumeAfterUpdate');
    await ctl.noteTunnelForUpdate();
    expect(note).not.toHaveBeenCalled();
    await ctl.power();
    expect(ctl.state.tunnelState).toBe('connected');
    await ctl.noteTunnelForUpdate();
    expect(note).toHaveBeenCalledWith(true);
    expect(backend.resumeNote).toEqual({ serverId: 1 });
  });
});

describe('a server per game', () => {
  it('brings back each game\'s own server, or the best one measured now, and never moves an up tunnel', async () => {
    const { ctl, backend } = setup();
    ctl.start();
    await until(() => ctl.state.screen === 'connection' && !ctl.state.pingTesting);
    backend.engineInstalled = true;
    const save = vi.spyOn(backend, 'saveSelection');
    const [a, b] = ctl.state.games.filter((g) => g.kind === 'game');
    const [, s2, s3] = ctl.state.servers;

    ctl.pickGame(a);
    ctl.pickServer(s2);
    expect(save).toHaveBeenLastCalledWith({ serverId: s2.id, gameServer: [a.id, s2.id] });
    ctl.pickGame(b);
    ctl.pickBest();
    const best = ctl.bestServer()!;
    expect(save).toHaveBeenLastCalledWith({ serverId: best.id, gameServer: [b.id, 0] });

    ctl.pickServer(s3); // for b, replacing "best"
    ctl.pickGame(a);
    expect(ctl.state.selectedServer?.id).toBe(s2.id);
    ctl.pickGame(b);
    expect(ctl.state.selectedServer?.id).toBe(s3.id);
    ctl.pickBest();
    ctl.pickGame(a);
    ctl.pickGame(b);
    expect(ctl.state.selectedServer?.id).toBe(best.id);

    // Stored for the next start.
    expect((await backend.getSettings()).server_by_game).toEqual({ [a.id]: s2.id, [b.id]: 0 });

    // Up on a's server: picking b waits to be applied and leaves the server alone.
    ctl.pickGame(a);
    await ctl.power();
    expect(ctl.state.tunnelState).toBe('connected');
    ctl.pickGame(b);
    expect(ctl.state.selectedServer?.id).toBe(s2.id);
    ctl.dispose();
  });
});
