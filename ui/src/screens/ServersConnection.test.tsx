import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/preact';
import { RootController, initialState, type RootState } from '../controller';
import { DemoBackend } from '../backend/demo';
import { demoShell } from '../backend/host';
import { demoCatalogue } from '../backend/catalogue';
import type { Account, ProbeFigures, Server } from '../backend/types';
import { ServersScreen } from './Servers';
import { ConnectionScreen } from './Connection';

const srv = (id: number, extra: Partial<Server> = {}): Server => ({ id, name: `سرور ${id}`, location: `loc${id}`, country: 'DE', endpointHost: `h${id}`, ...extra });
const games = demoCatalogue();
const fig = (median: number, jitter = 0, loss = 0): ProbeFigures => ({ median, jitter, loss, samples: [] });

function ctlWith(patch: Partial<RootState>, dev = false) {
  const backend = new DemoBackend({ dev, speed: 1e6 });
  const ctl = new RootController(backend, demoShell('linux'));
  ctl.state = { ...initialState(), ...patch };
  return { ctl, backend };
}

afterEach(() => vi.useRealTimers());

describe('server list', () => {
  it('keeps rows in place during a pass and reorders once at its end; the mark follows the latest figures', async () => {
    const servers = [srv(1), srv(2), srv(3, { location: '', endpointHost: 'only-host' }), srv(4, { obfuscated: true })];
    const { ctl, backend } = ctlWith({ servers, screen: 'servers' });
    const probes: Record<string, { res: (f: ProbeFigures) => void; rej: (e: unknown) => void }> = {};
    backend.probeHost = vi.fn((h: string) => new Promise<ProbeFigures>((res, rej) => (probes[h] = { res, rej })));
    const view = () => render(<ServersScreen s={ctl.state} ctl={ctl} />);
    let r = view();
    const order = () => [...document.querySelectorAll('.server-row .server-name')].map((e) => e.textContent);
    const pass = ctl.measure(servers);
    expect(backend.probeHost).toHaveBeenCalledWith('h1', 4);
    r.unmount();
    r = view();
    expect(screen.getByText('در حال تست…').closest('button')!.disabled).toBe(true);
    expect(document.querySelectorAll('.pill.testing')).toHaveLength(4);

    const tick = () => new Promise((res) => setTimeout(res, 0));
    await act(async () => {
      probes.h4.res(fig(110));
      probes.h1.rej('x');
      await tick();
    });
    r.unmount();
    r = view();
    // answers so far move no row, but the best answer is already the recommended one
    expect(order()).toEqual(['سرور 1', 'سرور 2', 'سرور 3', 'سرور 4']);
    const rows = document.querySelectorAll('.server-row');
    expect(rows[3].textContent).toContain('پیشنهادی');
    expect(rows[3].querySelector('.tag.obf')!.textContent).toBe('مبهم‌سازی');
    expect(rows[3].querySelector('.pill')!.textContent).toBe('۱۱۰ms');
    expect(rows[0].querySelector('.pill')!.textContent).toBe('بی‌پاسخ');
    expect(rows[2].textContent).toContain('only-host');

    await act(async () => {
      probes.h2.res(fig(30, 3));
      probes['only-host'].res(fig(12, 0, 25));
      await pass;
    });
    r.unmount();
    view();
    // the nearest server lost an echo: it goes after every server that lost none
    expect(order()).toEqual(['سرور 2', 'سرور 4', 'سرور 3', 'سرور 1']);
    expect(document.querySelectorAll('.tag.accent')).toHaveLength(1);
    expect(document.querySelectorAll('.tag.obf')).toHaveLength(1);
    const [best, , lossy] = document.querySelectorAll('.server-row');
    expect(best.textContent).toContain('پیشنهادی');
    expect(best.querySelector('.pill')!.textContent).toBe('۳۰ms±۳');
    expect(lossy.querySelector('.loss-note')!.textContent).toBe('۲۵٪ از دست رفته');
    expect(best.querySelector('.loss-note')).toBeNull();
    expect(screen.getByText('تست مجدد پینگ').closest('button')!.disabled).toBe(false);
  });

  it('draws each server\'s medians of this run as a history named in words, from the second figure on', async () => {
    const servers = [srv(1), srv(2)];
    const { ctl, backend } = ctlWith({ servers, screen: 'servers' });
    const medians: Record<string, (number | null)[]> = { h1: [45, 20, 31], h2: [null, 60, null] };
    backend.probeHost = async (h) => {
      const m = medians[h].shift();
      if (m == null) throw 'پاسخی دریافت نشد';
      return fig(m);
    };
    const spark = () => [...document.querySelectorAll('svg.spark')].map((e) => e.getAttribute('aria-label'));
    await ctl.measure(servers);
    let r = render(<ServersScreen s={ctl.state} ctl={ctl} />);
    expect(spark()).toEqual([]);
    for (let i = 0; i < 2; i++) await ctl.measure(servers);
    r.unmount();
    r = render(<ServersScreen s={ctl.state} ctl={ctl} />);
    expect(ctl.state.history).toEqual({ 1: [45, 20, 31], 2: [60] });
    expect(spark()).toEqual(['تاریخچهٔ تأخیر: کمترین ۲۰، بیشترین ۴۵ میلی‌ثانیه']);
    // the newest figure is drawn at the left, as in the live graph
    const points = document.querySelector('svg.spark polyline')!.getAttribute('points')!.split(' ').map((p) => p.split(',').map(Number));
    expect(points[2][0]).toBeLessThan(points[0][0]);
  });

  it('measures again on opening what is over a minute old, showing the old figure, its age, and a spinner', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(10_000_000);
    const servers = [srv(1), srv(2)];
    const { ctl, backend } = ctlWith({
      servers, screen: 'games',
      pings: { 1: { status: 'ok', ms: 40, at: 10_000_000 - 61_000 }, 2: { status: 'ok', ms: 90, at: 10_000_000 - 5_000 } },
    });
    let answer!: (f: ProbeFigures) => void;
    const ping = vi.fn((_h: string, _n?: number) => new Promise<ProbeFigures>((r) => (answer = r)));
    backend.probeHost = ping;
    render(<ServersScreen s={ctl.state} ctl={ctl} />);
    expect(document.querySelector('.server-row .ping-age')!.textContent).toBe('۱ دقیقه پیش');
    ctl.set({ screen: 'servers' });
    expect(ping).toHaveBeenCalledTimes(1);
    expect(ping).toHaveBeenCalledWith('h1', 4);
    expect(ctl.state.pings[1]).toEqual({ status: 'testing', prev: { status: 'ok', ms: 40, at: 10_000_000 - 61_000 } });
    await act(async () => {
      answer(fig(70));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(ctl.state.pings[1]).toMatchObject({ status: 'ok', ms: 70 });
    expect(ctl.state.pingOrder).toEqual([1, 2]);
    ctl.set({ screen: 'connection' });
    ctl.set({ screen: 'servers' });
    expect(ping).toHaveBeenCalledTimes(1); // both fresh: nothing new
  });

  it.each([
    [true, 'هنوز کانفیگی اضافه نشده — برای افزودن کانفیگ وایرگارد کلیک کنید.'],
    [false, 'سروری در دسترس نیست — بعداً دوباره سر بزنید.'],
  ])('shows the empty note (developer mode %s)', (devMode, note) => {
    const { ctl } = ctlWith({ devMode, servers: [] });
    render(<ServersScreen s={ctl.state} ctl={ctl} />);
    fireEvent.click(screen.getByText(note));
    expect(ctl.state.screen).toBe(devMode ? 'configs' : 'boot');
    expect(!!screen.queryByText('کانفیگ‌ها')).toBe(devMode);
  });

  it('counts selected applications in the chip', () => {
    const apps = games.filter((g) => g.kind === 'app').slice(0, 3);
    const { ctl } = ctlWith({ servers: [], selection: { kind: 'custom', name: 'X', exes: ['x'] }, selectedApps: apps });
    render(<ServersScreen s={ctl.state} ctl={ctl} />);
    const badge = document.querySelector('.chip .badge')!;
    expect(badge.textContent).toBe('۳');
    expect(badge.querySelector('svg')).toBeTruthy();
    expect(screen.getByText('۳ برنامهٔ همراه')).toBeTruthy();
    expect((document.querySelector('.chip img') as HTMLImageElement).getAttribute('src')).toBe('./covers/custom.jpg');
  });
});

describe('servers that never answer', () => {
  it.each([
    ['every server silent: the network may filter ICMP', ['fail', 'fail'], true],
    ['one answers: no word on the network', ['fail', 'ok'], false],
  ] as const)('%s', (_n, states, note) => {
    const servers = [srv(1), srv(2)];
    const pings = Object.fromEntries(
      servers.map((x, i) => [x.id, states[i] === 'ok' ? { status: 'ok', ms: 30, at: Date.now() } : { status: 'fail', at: Date.now() }]),
    );
    const { ctl } = ctlWith({ servers, screen: 'servers', pings: pings as RootState['pings'] });
    render(<ServersScreen s={ctl.state} ctl={ctl} />);
    expect(!!document.querySelector('.all-silent')).toBe(note);
    expect(document.querySelector('.server-row .pill')!.textContent).toContain('بی‌پاسخ');
  });
});

describe('a failed connect names what to try next', () => {
  it('connects with the best obfuscated server, or with failover turned on, from the failure line', async () => {
    const servers = [srv(1), srv(2, { obfuscated: true }), srv(3, { obfuscated: true })];
    const pings = { 2: { status: 'ok', ms: 90, at: Date.now() }, 3: { status: 'ok', ms: 30, at: Date.now() } } as unknown as RootState['pings'];
    const failure = 'برقراری اتصال در زمان مقرر کامل نشد؛ دوباره تلاش کنید.';
    const { ctl, backend } = ctlWith({
      screen: 'connection', devMode: true, servers, pings, selection: { kind: 'game', game: games[0] }, selectedServer: srv(1), failure,
    });
    backend.engineInstalled = true;
    const connect = vi.spyOn(backend, 'connect');
    const r = render(<ConnectionScreen s={ctl.state} ctl={ctl} />);
    const buttons = async () => {
      await act(async () => void (await new Promise((res) => setTimeout(res, 0))));
      return [...document.querySelectorAll('.next-steps button')].map((b) => b.textContent);
    };
    expect(await buttons()).toEqual(['انتخاب سرور دیگر', 'اتصال با سرور مبهم‌سازی‌شده', 'اتصال با سرور جایگزین خودکار']);
    await act(async () => void fireEvent.click(screen.getByText('اتصال با سرور مبهم‌سازی‌شده')));
    await vi.waitFor(() => expect(ctl.state.tunnelState).toBe('connected'));
    expect(connect.mock.calls[0][0]).toBe(3); // the better measured of the two
    r.unmount();

    ctl.set({ selectedServer: srv(1), failure, tunnelState: 'disconnected' });
    connect.mockClear();
    render(<ConnectionScreen s={ctl.state} ctl={ctl} />);
    await buttons();
    await act(async () => void fireEvent.click(screen.getByText('اتصال با سرور جایگزین خودکار')));
    await vi.waitFor(() => expect(connect).toHaveBeenCalled());
    expect((await backend.getPreferences()).failover).toBe(true);
    expect(connect.mock.calls[0][0]).toBe(1); // the player's own server, now with the next-best behind it
  });
});

describe('connection screen', () => {
  const account = (active: boolean): Account => ({
    user: { id: 1, phone: '', username: '', name: '', role: 'user' },
    subscription: { plan: 'pro', totalBytes: 1, expiresAt: Date.now() + 36 * 3600e3, active, provisioned: true, provisionError: null },
    usage: { up: 0, down: 0, total: 50 * 1073741824, used: 1.5 * 1073741824, online: false },
  });
  const base = (patch: Partial<RootState> = {}) =>
    ctlWith({ screen: 'connection', selection: { kind: 'game', game: games[0] }, selectedServer: srv(1), ...patch });

  it('probes at once and every 2.5 s, and reads "…" and "—" until an answer arrives', async () => {
    vi.useFakeTimers();
    const { ctl, backend } = base({ devMode: true });
    const seq = [null, 40, 44, 42, 41];
    const ping = vi.fn(async () => {
      const v = seq.shift();
      if (v == null) throw 'x';
      return v;
    });
    backend.pingHost = ping;
    render(<ConnectionScreen s={ctl.state} ctl={ctl} />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(10)));
    expect(ping).toHaveBeenCalledWith('h1', 1500);
    const values = () => [...document.querySelectorAll('.figure-value')].map((e) => e.textContent);
    // the first echo was lost: said, never an endless "…"
    expect(values()).toEqual(['بی‌پاسخ', '…', 'بی‌پاسخ', '—']);
    await act(async () => void (await vi.advanceTimersByTimeAsync(2500)));
    expect(values()).toEqual(['۴۰ms', '۰ms', 'ناپایدار', '—']); // one failure among one sample
    await act(async () => void (await vi.advanceTimersByTimeAsync(7500)));
    expect(ping).toHaveBeenCalledTimes(5);
    // one echo in five lost: the path is no better than fair, whatever the delay
    expect(values().slice(0, 3)).toEqual(['۴۱ms', '۲ms', 'متوسط']);
    // no tunnel: the figures are the server's, never the quality of a connection
    expect(screen.getByText('پینگ تا سرور — عالی')).toBeTruthy();
    expect(screen.getByText('کیفیت مسیر تا سرور')).toBeTruthy();
    expect(screen.queryByText('کیفیت اتصال تا سرور')).toBeNull();
    expect(document.querySelector('.figures-panel.idle')).toBeTruthy();
    expect(document.querySelector('.figure.lat-good')).toBeTruthy();
  });

  it('counts the connected time and shows the plan footer with an active subscription', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000_000);
    const { ctl } = base({ tunnelState: 'connected', since: 1_000_000_000 - 3_725_000, account: account(true) });
    render(<ConnectionScreen s={ctl.state} ctl={ctl} />);
    expect(screen.getByText('۰۱:۰۲:۰۵')).toBeTruthy();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(screen.getByText('۰۱:۰۲:۰۶')).toBeTruthy();
    expect(screen.getByLabelText('قطع اتصال')).toBeTruthy();
    expect(screen.getByText('متصل')).toBeTruthy();
    expect(screen.getByText('۱٫۵ گیگ از ۵۰ گیگ')).toBeTruthy();
    expect(screen.getByText('۲ روز مانده')).toBeTruthy();
    expect((document.querySelector('.usage .bar-fill') as HTMLElement).style.width).toBe('3%');
  });

  it('blocks the power button without an active subscription outside developer mode', () => {
    const { ctl } = base({ account: account(false) });
    render(<ConnectionScreen s={ctl.state} ctl={ctl} />);
    expect((screen.getByLabelText('اتصال') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('برای اتصال، از وب‌سایت اشتراک تهیه کنید')).toBeTruthy();
    expect(document.querySelector('.usage')).toBeNull();
  });

  it('works without any account in developer mode, cancels while connecting and waits out a stop', () => {
    const { ctl } = base({ devMode: true });
    const r = render(<ConnectionScreen s={ctl.state} ctl={ctl} />);
    expect((screen.getByLabelText('اتصال') as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByText('برای شروع، دکمه را بزنید')).toBeTruthy();
    r.unmount();
    ctl.state = { ...ctl.state, tunnelState: 'connecting' };
    const r2 = render(<ConnectionScreen s={ctl.state} ctl={ctl} />);
    expect((screen.getByLabelText('لغو اتصال') as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByText('در حال اتصال…')).toBeTruthy();
    r2.unmount();
    ctl.state = { ...ctl.state, tunnelState: 'connected', since: Date.now(), disconnecting: true };
    render(<ConnectionScreen s={ctl.state} ctl={ctl} />);
    expect((screen.getByLabelText('قطع اتصال') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('در حال قطع اتصال…')).toBeTruthy();
    expect(screen.queryByText('متصل')).toBeNull();
  });

  it('keeps a give-up with its time and a button to connect again; reconnect tries in Persian digits', () => {
    const at = new Date(2026, 11, 15, 14, 5).getTime();
    const { ctl } = base({ devMode: true, lost: { message: 'اتصال مجدد پس از ۶ تلاش برقرار نشد: Timeout', at } });
    const again = vi.spyOn(ctl, 'connectFlow').mockResolvedValue();
    const r = render(<ConnectionScreen s={ctl.state} ctl={ctl} />);
    expect(screen.getByRole('alert').textContent).toContain('برقرار نشد: Timeout');
    expect(screen.getByRole('alert').textContent).toContain('۱۴:۰۵');
    screen.getByText('اتصال دوباره').click();
    expect(again).toHaveBeenCalledTimes(1);
    r.unmount();
    ctl.state = { ...ctl.state, lost: null, tunnelState: 'connecting', reconnect: { attempt: 2, max: 6 } };
    render(<ConnectionScreen s={ctl.state} ctl={ctl} />);
    expect(screen.getByText('اتصال قطع شد — تلاش ۲ از ۶')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
