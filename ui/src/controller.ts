import type {
  Account, Backend, ConnectAnswer, FailoverAnswer, FoundGame, Game, PendingUpdate, ReconnectAttempt, Server, SetupProgress, Shell, TunnelLost, TunnelState, Unlisten,
} from './backend/types';
import { errorText } from './backend/types';
import { CONTROL_CHAR_TEXT, hasControlChars } from './lib/mixed';
import { gameAppsText, joinList, routeDomainsText, splitList, type Selection } from './lib/lists';
import { isStale, orderServers, probeResult, withHistory, type History, type Pings } from './lib/ping';
import { mark } from './lib/marks';

export type Screen = 'boot' | 'offline' | 'login' | 'games' | 'servers' | 'configs' | 'connection';

export interface Toast {
  message: string;
  bad: boolean;
  seq: number;
  /** A second, smaller line. */
  detail?: string;
}

export interface RootState {
  screen: Screen;
  devMode: boolean;
  bootBusy: boolean;
  account: Account | null;
  games: Game[];
  servers: Server[];
  selection: Selection | null;
  selectedApps: Game[];
  selectedServer: Server | null;
  savedCustom: { name: string; exes: string[] } | null;
  tunnelState: TunnelState;
  since: number | null;
  pings: Pings;
  pingTesting: boolean;
  /** Server ids in the order the list draws them: set when a pass ends, so rows never move under the pointer. */
  pingOrder: number[];
  /** The last medians per server while the program runs, oldest first. */
  history: History;
  setupProgress: SetupProgress | null;
  toast: Toast | null;
  settingsOpen: boolean;
  signOutConfirmOpen: boolean;
  pendingUpdate: PendingUpdate | null;
  updateDialogOpen: boolean;
  updateFoundAtBoot: boolean;
  /** The last failed connect or install, kept on the connection screen until the next attempt. */
  failure: string | null;
  /** Set while the core brings a dropped tunnel back; attempt 0 until its first attempt is announced. */
  reconnect: ReconnectAttempt | null;
  /** A stop or a cancel the user asked for is under way (the engine may take seconds). */
  disconnecting: boolean;
  /** The core gave the tunnel up: kept on the connection screen until the next connect. */
  lost: Pick<TunnelLost, 'message' | 'at'> | null;
  /** Catalogue game ids found installed on this machine. */
  installedIds: number[];
  /** Every installed game the launchers name, for a custom pick. */
  foundGames: FoundGame[];
}

export const initialState = (): RootState => ({
  screen: 'boot', devMode: false, bootBusy: false, account: null, games: [], servers: [], selection: null,
  selectedApps: [], selectedServer: null, savedCustom: null, tunnelState: 'disconnected', since: null, pings: {},
  pingTesting: false, pingOrder: [], history: {}, setupProgress: null, toast: null, settingsOpen: false, signOutConfirmOpen: false,
  pendingUpdate: null, updateDialogOpen: false, updateFoundAtBoot: false, failure: null, reconnect: null,
  installedIds: [], foundGames: [],
  disconnecting: false, lost: null,
});

export const TIMING = {
  updateCheckLimit: 7000,
  updatePeriod: 300000,
  accountPeriod: 20000,
  toast: 3600,
  setupDoneClose: 1200,
};

export function isBlocked(s: Pick<RootState, 'devMode' | 'account'>): boolean {
  return !s.devMode && !s.account?.subscription?.active;
}

/** Echoes per server in a pass over the list. */
export const PROBE_COUNT = 4;

/** The failover form of a connect answer, if it is one. */
export function failoverOf(answer: ConnectAnswer): FailoverAnswer | null {
  if (typeof answer !== 'object' || answer == null) return null;
  const a = answer as Partial<FailoverAnswer>;
  return a.state === 'connected' && typeof a.serverId === 'number' ? (answer as FailoverAnswer) : null;
}

/** The chosen programs a connect answer names as already running. */
export function runningOf(answer: ConnectAnswer, key: 'running' | 'notCovered' = 'running'): string[] {
  if (typeof answer !== 'object' || answer == null) return [];
  const r = (answer as unknown as Record<string, unknown>)[key];
  return Array.isArray(r) ? r.filter((n): n is string => typeof n === 'string' && n !== '') : [];
}

/** Why a program that ran before the tunnel still talks directly, and what to do. */
export const RUNNING_DETAIL =
  'اتصال‌های باز آن تا اجرای دوبارهٔ برنامه از مسیر مستقیم می‌مانند؛ آن را ببندید و دوباره باز کنید.';

const sleep = (ms: number) => new Promise<null>((r) => setTimeout(() => r(null), ms));

/** Owns the root state, the boot, the timers and every action the screens hand up. */
export class RootController {
  state: RootState = initialState();
  private subs = new Set<() => void>();
  private started = false;
  /** Read by the data load and the account refresh, outside the drawn state. */
  private devModeCopy = false;
  private toastSeq = 0;
  private toastTimer: ReturnType<typeof setTimeout> | undefined;
  private accountTimer: ReturnType<typeof setInterval> | undefined;
  private periodicTimer: ReturnType<typeof setInterval> | undefined;
  private periodicStarted = false;
  private passes = 0;
  private unlisten: Unlisten[] = [];
  private disposed = false;
  /** Bumped by every connect and every stop: a connect's answer counts only while it is the latest. */
  private connectSeq = 0;

  constructor(readonly backend: Backend, readonly shell: Shell) {}

  /** The subscriber is called once at once: the boot may have moved on before the view subscribed. */
  subscribe(fn: () => void): () => void {
    this.subs.add(fn);
    fn();
    return () => this.subs.delete(fn);
  }

  set(patch: Partial<RootState>): void {
    const prev = this.state;
    this.state = { ...prev, ...patch };
    if (prev.screen !== this.state.screen) this.screenChanged();
    for (const f of [...this.subs]) f();
  }

  /** Subscribes to the core's events and boots, once per page load. */
  start(): void {
    if (this.started) return;
    this.started = true;
    void this.backend.listen('tunnel-state', (w) => this.onTunnelState(w)).then((u) => this.keep(u), () => {});
    void this.backend.listen('setup-progress', (p) => this.onSetupProgress(p)).then((u) => this.keep(u), () => {});
    void this.backend.listen('tunnel-reconnect', (r) => this.onReconnect(r)).then((u) => this.keep(u), () => {});
    void this.backend.listen('tunnel-lost', (l) => this.onLost(l)).then((u) => this.keep(u), () => {});
    void this.boot();
  }

  private keep(u: Unlisten) {
    if (this.disposed) u();
    else this.unlisten.push(u);
  }

  dispose(): void {
    this.disposed = true;
    this.unlisten.splice(0).forEach((u) => u());
    clearTimeout(this.toastTimer);
    clearInterval(this.accountTimer);
    clearInterval(this.periodicTimer);
  }

  private screenChanged() {
    if (this.state.screen === 'servers') void this.measureStale();
    const idle = this.state.screen === 'boot' || this.state.screen === 'login';
    if (!idle && this.accountTimer === undefined) {
      this.accountTimer = setInterval(() => void this.refreshAccount(), TIMING.accountPeriod);
    } else if (idle && this.accountTimer !== undefined) {
      clearInterval(this.accountTimer);
      this.accountTimer = undefined;
    }
  }

  // ---- boot ----

  async boot(): Promise<void> {
    // A retry keeps the offline card with its busy button until the boot has an outcome.
    this.set(this.state.screen === 'offline' ? { bootBusy: true } : { screen: 'boot', bootBusy: true });
    const update = await this.checkUpdate();
    mark('update_checked');
    if (update) {
      this.set({ pendingUpdate: update, updateFoundAtBoot: true, updateDialogOpen: true, bootBusy: false });
      return;
    }
    await this.startSequence();
    this.startPeriodicUpdates();
    this.set({ bootBusy: false });
  }

  async startSequence(): Promise<void> {
    let loggedIn: boolean;
    try {
      // Both are asked on every start; neither waits for the other's answer.
      const [b, reachable] = await Promise.all([this.backend.bootstrap(), this.backend.checkBackend()]);
      mark('bootstrap');
      this.devModeCopy = b.dev_mode;
      this.set({ devMode: b.dev_mode });
      loggedIn = b.logged_in;
      if (!reachable) {
        this.set({ screen: 'offline' });
        return;
      }
    } catch {
      this.set({ screen: 'offline' });
      return;
    }
    if (!loggedIn) {
      this.set({ screen: 'login' });
      return;
    }
    await this.dataLoad();
  }

  async dataLoad(): Promise<void> {
    try {
      // The tunnel's state is asked beside the lists: one round trip fewer before the first screen.
      const [settings, games, servers, info] = await Promise.all([
        this.backend.getSettings(), this.backend.games(), this.backend.servers(), this.backend.sessionInfo(),
      ]);
      mark('data');
      const custom = splitList(settings.custom_exe);
      const appIds = settings.last_app_ids ?? [];
      const selectedApps = games.filter((g) => g.kind === 'app' && appIds.includes(g.id));
      let savedCustom = this.state.savedCustom;
      if (custom.length) savedCustom = { name: settings.custom_name || custom[0], exes: custom };
      let selection: Selection | null = null;
      if (custom.length && !settings.last_game_id) selection = { kind: 'custom', name: savedCustom!.name, exes: custom };
      else {
        const g = games.find((x) => x.id === settings.last_game_id);
        if (g) selection = { kind: 'game', game: g };
      }
      let selectedServer = servers.find((s) => s.id === settings.last_server_id) ?? null;
      this.set({ games, servers, selectedApps, savedCustom, selection, selectedServer });
      if (info.state === 'connected') {
        const server = servers.find((s) => s.id === info.server_id) ?? selectedServer;
        if (server) selectedServer = server;
        this.set({
          tunnelState: 'connected', since: info.since, selectedServer,
          screen: server && selection ? 'connection' : 'games',
        });
      } else {
        this.set({ screen: 'games' });
      }
    } catch {
      if (this.devModeCopy) {
        this.set({ screen: 'games' });
        return;
      }
      const reachable = await this.backend.checkBackend().catch(() => false);
      this.set({ screen: reachable ? 'login' : 'offline' });
      return;
    }
    void this.measure(this.state.servers);
    void this.refreshAccount();
    void this.findInstalled();
  }

  /** Asked after the first screen: the look takes seconds and the list works without it. */
  async findInstalled(): Promise<void> {
    if (!this.backend.installedGames) return;
    try {
      const r = await this.backend.installedGames();
      const ids = Array.isArray(r?.installed) ? r.installed.map((g) => g.id).filter((id) => typeof id === 'number') : [];
      const found = Array.isArray(r?.found) ? r.found.filter((g) => g && typeof g.name === 'string' && g.name !== '') : [];
      this.set({ installedIds: ids, foundGames: found });
    } catch {
      /* the list stays in catalogue order */
    }
  }

  async refreshAccount(): Promise<void> {
    if (this.devModeCopy) return;
    try {
      this.set({ account: await this.backend.account() });
    } catch {
      /* keep the last account */
    }
  }

  /** Signed in from the login card: back through boot into the data load. */
  async signedIn(): Promise<void> {
    this.set({ screen: 'boot' });
    await this.dataLoad();
  }

  async signOut(): Promise<void> {
    this.set({ signOutConfirmOpen: false });
    await this.backend.logout().catch(() => {});
    this.set({ account: null, selection: null, selectedApps: [], selectedServer: null, tunnelState: 'disconnected', since: null, screen: 'login' });
  }

  // ---- updates ----

  async checkUpdate(): Promise<PendingUpdate | null> {
    if (!this.shell.native) return null;
    try {
      return await Promise.race([this.shell.checkUpdate(), sleep(TIMING.updateCheckLimit)]);
    } catch {
      return null;
    }
  }

  startPeriodicUpdates(): void {
    if (this.periodicStarted || !this.shell.native) return;
    this.periodicStarted = true;
    this.periodicTimer = setInterval(async () => {
      const u = await this.checkUpdate();
      if (u && !this.state.pendingUpdate) this.set({ pendingUpdate: u });
    }, TIMING.updatePeriod);
  }

  async continueWithCurrent(): Promise<void> {
    const atBoot = this.state.updateFoundAtBoot;
    this.set({ updateDialogOpen: false, pendingUpdate: null, updateFoundAtBoot: false });
    if (!atBoot) return;
    this.set({ screen: 'boot', bootBusy: true });
    await this.startSequence();
    this.set({ bootBusy: false });
    this.startPeriodicUpdates();
  }

  // ---- events and toast ----

  onTunnelState(w: TunnelState): void {
    const prev = this.state.tunnelState;
    const reconnecting = this.state.reconnect;
    const stopping = this.state.disconnecting;
    if (w === 'disconnected' && (prev === 'connected' || (reconnecting && !stopping))) this.toast('اتصال قطع شد', true);
    if (w === 'connecting' && prev === 'connected' && !stopping) {
      // connecting without being asked: the core lost the tunnel and is bringing it back
      this.set({ tunnelState: w, since: null, reconnect: { attempt: 0, max: 0 } });
      return;
    }
    if (w === 'connected') {
      this.set({ tunnelState: w, reconnect: null });
      if (reconnecting) void this.reconnected();
      return;
    }
    this.set(w === 'connecting' ? { tunnelState: w, since: null } : { tunnelState: w, since: null, reconnect: null });
  }

  onReconnect(r: ReconnectAttempt): void {
    if (this.state.tunnelState === 'connecting' && this.state.reconnect) this.set({ reconnect: { attempt: r.attempt, max: r.max } });
  }

  /** The core gave up on the tunnel; its "disconnected" follows. A stop the user asked for never sends this. */
  onLost(l: TunnelLost): void {
    if (this.state.disconnecting) return;
    this.set({ lost: { message: l.message, at: l.at } });
  }

  private async reconnected() {
    const seq = this.connectSeq;
    const info = await this.backend.sessionInfo().catch(() => null);
    if (this.state.tunnelState !== 'connected' || seq !== this.connectSeq) return;
    this.set({
      since: info?.state === 'connected' && info.since != null ? info.since : Date.now(),
      selectedServer: this.tunnelServer(info?.server_id) ?? this.state.selectedServer,
    });
    this.toast('اتصال برقرار شد');
  }

  /** The listed server the core names as the tunnel's, if any. */
  private tunnelServer(id: number | null | undefined): Server | null {
    return id == null ? null : (this.state.servers.find((s) => s.id === id) ?? null);
  }

  onSetupProgress(p: SetupProgress): void {
    this.set({ setupProgress: p });
    if (p.stage === 'done') {
      setTimeout(() => {
        if (this.state.setupProgress?.stage === 'done') this.set({ setupProgress: null });
      }, TIMING.setupDoneClose);
    }
  }

  toast(message: string, bad = false, detail?: string): void {
    clearTimeout(this.toastTimer);
    this.set({ toast: { message, bad, seq: ++this.toastSeq, ...(detail ? { detail } : {}) } });
    this.toastTimer = setTimeout(() => this.set({ toast: null }), TIMING.toast);
  }

  // ---- selection ----

  private save(sel: Parameters<Backend['saveSelection']>[0]) {
    void this.backend.saveSelection(sel).catch(() => {});
  }

  private appIds() {
    return this.state.selectedApps.map((a) => a.id);
  }

  pickGame(game: Game): void {
    this.set({ selection: { kind: 'game', game } });
    this.save({ gameId: game.id, appIds: this.appIds() });
  }

  pickCustom(name: string, exes: string[]): void {
    this.set({ selection: { kind: 'custom', name, exes }, savedCustom: { name, exes } });
    this.save({ appIds: this.appIds(), customName: name, customExe: joinList(exes) });
  }

  toggleApp(app: Game): void {
    const cur = this.state.selectedApps;
    const next = cur.some((a) => a.id === app.id) ? cur.filter((a) => a.id !== app.id) : [...cur, app];
    this.set({ selectedApps: next });
    this.save({ appIds: next.map((a) => a.id) });
  }

  continueToServers(): void {
    this.set({ screen: 'servers' });
    this.save({ appIds: this.appIds() });
  }

  // ---- servers and connection ----

  /** Measures the listed servers; each keeps its last figure until the new one arrives. */
  async measure(list: Server[]): Promise<void> {
    if (!list.length) return;
    this.passes++;
    const pings: Pings = { ...this.state.pings };
    for (const s of list) {
      const p = pings[s.id];
      pings[s.id] = { status: 'testing', prev: p?.status === 'testing' ? p.prev : p };
    }
    this.set({ pingTesting: true, pings });
    await Promise.all(
      list.map(async (s) => {
        const r = await probeResult((h) => this.backend.probeHost(h, PROBE_COUNT), s.endpointHost);
        const history = r.status === 'ok' ? withHistory(this.state.history, s.id, r.ms) : this.state.history;
        this.set({ pings: { ...this.state.pings, [s.id]: r }, history });
      }),
    );
    if (--this.passes === 0) {
      this.set({ pingTesting: false, pingOrder: orderServers(this.state.servers, this.state.pings).map((s) => s.id) });
    }
  }

  /** Opening the server list measures again what was measured over a minute ago (or never). */
  async measureStale(): Promise<void> {
    const now = Date.now();
    await this.measure(this.state.servers.filter((s) => isStale(this.state.pings[s.id], now)));
  }

  async reloadServers(): Promise<void> {
    let list: Server[];
    try {
      list = await this.backend.servers();
    } catch {
      return;
    }
    const cur = this.state.selectedServer;
    this.set({ servers: list, selectedServer: cur ? (list.find((s) => s.id === cur.id) ?? null) : null });
    void this.measure(list);
  }

  /**
   * While a tunnel is up, being connected or being brought back, a pick moves it: the
   * connect to the picked server ends the connect or reconnect under way (the latest
   * connect wins in the core too), so the chip never names a server the tunnel is not on.
   */
  pickServer(server: Server): void {
    const { tunnelState, disconnecting, selection, selectedServer: before } = this.state;
    this.set({ selectedServer: server, screen: 'connection' });
    this.save({ serverId: server.id });
    if (disconnecting || !selection || tunnelState === 'disconnected' || tunnelState === 'error') return;
    if (tunnelState === 'connected' && before?.id === server.id) return;
    void this.connectFlow();
  }

  async connectFlow(): Promise<void> {
    const { selection, selectedApps, selectedServer: server } = this.state;
    if (!selection || !server) return;
    if (isBlocked(this.state)) {
      this.toast('اشتراک فعالی ندارید — برای فعال‌سازی با مدیریت تماس بگیرید', true);
      return;
    }
    const apps = gameAppsText(selection, selectedApps, this.shell.isWindows);
    const domains = routeDomainsText(selection, selectedApps);
    const seq = ++this.connectSeq;
    this.set({ failure: null, lost: null, reconnect: null });
    // A line break here would end a line of the tunnel profile and start another.
    const raw = selection.kind === 'custom' ? selection.exes : [];
    if ([apps, domains, ...raw].some(hasControlChars)) return this.failed(CONTROL_CHAR_TEXT);
    this.set({ tunnelState: 'connecting', since: null });
    // A newer connect or a stop took over meanwhile: this answer says nothing about the tunnel of now.
    const stale = () => seq !== this.connectSeq;
    try {
      const answer = await this.backend.connect(server.id, apps, domains);
      if (stale()) return;
      const switched = failoverOf(answer);
      const result = typeof answer === 'object' && answer != null ? (answer as { state?: unknown }).state : answer;
      const info = await this.backend.sessionInfo().catch(() => null);
      if (stale()) return;
      if (result !== 'connected' || info?.state !== 'connected') {
        this.set({ since: null, tunnelState: result === 'error' ? 'error' : 'disconnected' });
        this.failed('برقراری اتصال ناموفق بود');
        return;
      }
      const up = this.tunnelServer(info.server_id) ?? this.tunnelServer(switched?.serverId) ?? server;
      this.set({ since: info.since ?? Date.now(), tunnelState: 'connected', selectedServer: up });
      const moved = switched != null && up.id !== server.id;
      // The chosen server failed and the core moved on: the tunnel is on the other one now.
      if (moved) this.save({ serverId: up.id });
      const running = runningOf(answer);
      if (running.length > 0) {
        const head = moved ? `اتصال به ${up.name} برقرار شد` : 'اتصال برقرار شد';
        this.toast(`${head}؛ ${running.join('، ')} از پیش در حال اجرا بود`, true, RUNNING_DETAIL);
        return;
      }
      const uncovered = runningOf(answer, 'notCovered');
      if (uncovered.length > 0 && !moved) {
        this.toast('اتصال برقرار شد', false, `قطع اینترنت بدون تونل این برنامه‌ها را نمی‌شناسد: ${uncovered.join('، ')}`);
        return;
      }
      if (!switched || !moved) {
        this.toast('اتصال برقرار شد');
        return;
      }
      const why = typeof switched.failure === 'string' && switched.failure ? `${server.name}: ${switched.failure}` : undefined;
      this.toast(`اتصال به ${up.name} برقرار شد`, false, why);
    } catch (e) {
      if (stale()) return;
      this.set({ tunnelState: 'disconnected' });
      this.failed(errorText(e));
    }
  }

  private failed(message: string) {
    this.set({ failure: message });
    this.toast(message, true);
  }

  /** Connects; or stops the tunnel, its reconnect, or a connect still under way (a cancel). */
  async power(): Promise<void> {
    const s = this.state;
    if (!s.selection || !s.selectedServer || isBlocked(s) || s.disconnecting) return;
    if (s.tunnelState === 'connected' || s.tunnelState === 'connecting') {
      const cancel = s.tunnelState === 'connecting' && !s.reconnect;
      // Whatever the connect under way answers now is old news.
      this.connectSeq++;
      this.set({ disconnecting: true, since: null });
      await this.backend.disconnect().catch(() => {});
      this.set({ tunnelState: 'disconnected', since: null, reconnect: null, disconnecting: false });
      if (cancel) this.toast('اتصال لغو شد');
      return;
    }
    await this.connectFlow();
  }

  // ---- engine ----

  async installEngine(repair: boolean): Promise<void> {
    this.set({ settingsOpen: false, failure: null });
    try {
      await (repair ? this.backend.repairEngine() : this.backend.installEngine());
    } catch (e) {
      this.failed(errorText(e));
    }
  }
}
