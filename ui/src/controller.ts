import type {
  Account, Backend, ConnectAnswer, FailoverAnswer, FoundGame, Game, PendingUpdate, ReconnectAttempt, Server, SetupProgress, Shell, TunnelLost, TunnelState, Unlisten,
} from './backend/types';
import { errorText } from './backend/types';
import { CONTROL_CHAR_TEXT, hasControlChars } from './lib/mixed';
import { gameAppsText, joinList, routeDomainsText, sameRoute, splitList, type Route, type Selection } from './lib/lists';
import { isStale, orderServers, probeResult, recommendedId, withHistory, type History, type Pings } from './lib/ping';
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
  /** What the tunnel carries while it is up; the picks may differ until they are applied. */
  routed: Route | null;
  /** The server picked per game id (0: companion apps alone); server id 0 is "the best server". */
  serverByGame: Record<number, number>;
}

export const initialState = (): RootState => ({
  screen: 'boot', devMode: false, bootBusy: false, account: null, games: [], servers: [], selection: null,
  selectedApps: [], selectedServer: null, savedCustom: null, tunnelState: 'disconnected', since: null, pings: {},
  pingTesting: false, pingOrder: [], history: {}, setupProgress: null, toast: null, settingsOpen: false, signOutConfirmOpen: false,
  pendingUpdate: null, updateDialogOpen: false, updateFoundAtBoot: false, failure: null, reconnect: null,
  installedIds: [], foundGames: [],
  disconnecting: false, lost: null, routed: null, serverByGame: {},
});

export const TIMING = {
  updateCheckLimit: 7000,
  updatePeriod: 300000,
  accountPeriod: 20000,
  toast: 3600,
  setupDoneClose: 1200,
};

/** A game, a custom program or companion apps alone: something to route. */
export function hasRoute(s: Pick<RootState, 'selection' | 'selectedApps'>): boolean {
  return s.selection != null || s.selectedApps.length > 0;
}

/** Games or apps picked while the tunnel is up that it does not carry yet. */
export function pendingRoute(s: Pick<RootState, 'tunnelState' | 'routed' | 'selection' | 'selectedApps'>, isWindows: boolean): boolean {
  if (s.tunnelState !== 'connected' || !s.routed) return false;
  return !sameRoute(s.routed, { selection: s.selection, apps: s.selectedApps }, isWindows);
}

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
      // Companion apps alone are a route too; the stored "no game" is an empty game id.
      if (custom.length && !settings.last_game_id) selection = { kind: 'custom', name: savedCustom!.name, exes: custom };
      else {
        const g = games.find((x) => x.id === settings.last_game_id);
        if (g) selection = { kind: 'game', game: g };
      }
      let selectedServer = servers.find((s) => s.id === settings.last_server_id) ?? null;
      const serverByGame: Record<number, number> = {};
      for (const [game, server] of Object.entries(settings.server_by_game ?? {})) serverByGame[Number(game)] = server;
      this.set({ games, servers, selectedApps, savedCustom, selection, selectedServer, serverByGame });
      const ready = selectedServer != null && hasRoute({ selection, selectedApps });
      if (info.state === 'connected') {
        const server = servers.find((s) => s.id === info.server_id) ?? selectedServer;
        if (server) selectedServer = server;
        // Picks made while connected are stored only once applied: the stored ones are the tunnel's.
        this.set({
          tunnelState: 'connected', since: info.since, selectedServer, routed: { selection, apps: selectedApps },
          screen: server && hasRoute({ selection, selectedApps }) ? 'connection' : 'games',
        });
      } else {
        // A returning player with a stored pick is one press from playing.
        this.set({ screen: ready ? 'connection' : 'games' });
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
    this.set({ account: null, selection: null, selectedApps: [], selectedServer: null, tunnelState: 'disconnected', since: null, routed: null, screen: 'login' });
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

  /** Before an update installs: the core notes an up tunnel, and the restarted program brings it back. */
  async noteTunnelForUpdate(): Promise<void> {
    if (this.state.tunnelState !== 'connected') return;
    await this.backend.resumeAfterUpdate(true).catch(() => {});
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
    // A stop the user asked for says so itself, in a neutral voice.
    if (w === 'disconnected' && !stopping && (prev === 'connected' || reconnecting)) this.toast('اتصال قطع شد', true);
    if (w === 'connecting' && prev === 'connected' && !stopping) {
      // connecting without being asked: the core lost the tunnel and is bringing it back
      this.set({ tunnelState: w, since: null, reconnect: { attempt: 0, max: 0 } });
      return;
    }
    if (w === 'connected') {
      // Up without a connect of the page's own (the tray's): it carries the stored picks, which are these.
      const routed = this.state.routed ?? (this.connecting ? null : { selection: this.state.selection, apps: this.state.selectedApps });
      this.set({ tunnelState: w, reconnect: null, routed });
      if (reconnecting) void this.reconnected();
      else if (prev !== 'connected' && !this.connecting) void this.reconnected(false);
      return;
    }
    this.set(w === 'connecting' ? { tunnelState: w, since: null } : { tunnelState: w, since: null, reconnect: null, routed: null });
  }

  onReconnect(r: ReconnectAttempt): void {
    if (this.state.tunnelState === 'connecting' && this.state.reconnect) this.set({ reconnect: { attempt: r.attempt, max: r.max } });
  }

  /** The core gave up on the tunnel; its "disconnected" follows. A stop the user asked for never sends this. */
  onLost(l: TunnelLost): void {
    if (this.state.disconnecting) return;
    this.set({ lost: { message: l.message, at: l.at } });
  }

  private async reconnected(say = true) {
    const seq = this.connectSeq;
    const info = await this.backend.sessionInfo().catch(() => null);
    if (this.state.tunnelState !== 'connected' || seq !== this.connectSeq) return;
    this.set({
      since: info?.state === 'connected' && info.since != null ? info.since : Date.now(),
      selectedServer: this.tunnelServer(info?.server_id) ?? this.state.selectedServer,
    });
    if (say) this.toast('اتصال برقرار شد');
  }

  /** The listed server the core names as the tunnel's, if any. */
  private tunnelServer(id: number | null | undefined): Server | null {
    return id == null ? null : (this.state.servers.find((s) => s.id === id) ?? null);
  }

  onSetupProgress(p: SetupProgress): void {
    // The player left the setup: the dialog goes, and so does the failure its command answers.
    if (p.stage === 'cancelled') {
      this.set({ setupProgress: null });
      this.toast('نصب موتور اتصال لغو شد');
      return;
    }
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

  /** The picks as stored: the next start and the tray's connect use them. */
  private savePicks() {
    const { selection, selectedApps } = this.state;
    const appIds = selectedApps.map((a) => a.id);
    if (selection?.kind === 'game') this.save({ gameId: selection.game.id, appIds });
    else if (selection?.kind === 'custom') this.save({ appIds, customName: selection.name, customExe: joinList(selection.exes) });
    // Game id 0 names no game: companion apps alone.
    else this.save({ appIds, gameId: 0 });
  }

  /** While a tunnel is up, picks wait to be applied; stored now, they would claim a route the tunnel does not carry. */
  private picked() {
    if (!this.state.routed || this.state.tunnelState === 'disconnected') this.savePicks();
  }

  pickGame(game: Game): void {
    this.set({ selection: { kind: 'game', game } });
    this.picked();
    this.serverForGame(game.id);
  }

  /** The measured best server, if any answered. */
  bestServer(): Server | null {
    const id = recommendedId(this.state.servers, this.state.pings);
    return this.state.servers.find((s) => s.id === id) ?? null;
  }

  /** The game's own server comes with it (its best one, as measured now); never moves an up tunnel. */
  private serverForGame(key: number): void {
    const { serverByGame, tunnelState, routed, selectedServer } = this.state;
    const choice = serverByGame[key];
    if (choice === undefined || routed || tunnelState === 'connected' || tunnelState === 'connecting') return;
    const server = choice === 0 ? this.bestServer() : (this.state.servers.find((s) => s.id === choice) ?? null);
    if (!server || server.id === selectedServer?.id) return;
    this.set({ selectedServer: server });
    this.save({ serverId: server.id });
  }

  /** The game the server choice is kept for: a catalogue game, or 0 for companion apps alone; none for a custom game. */
  private gameKey(): number | null {
    const sel = this.state.selection;
    return sel == null ? 0 : sel.kind === 'game' ? sel.game.id : null;
  }

  pickCustom(name: string, exes: string[]): void {
    this.set({ selection: { kind: 'custom', name, exes }, savedCustom: { name, exes } });
    this.picked();
  }

  /** Companion apps alone: no game. */
  clearGame(): void {
    this.set({ selection: null });
    this.picked();
    this.serverForGame(0);
  }

  toggleApp(app: Game): void {
    const cur = this.state.selectedApps;
    const next = cur.some((a) => a.id === app.id) ? cur.filter((a) => a.id !== app.id) : [...cur, app];
    this.set({ selectedApps: next });
    this.picked();
  }

  continueToServers(): void {
    this.set({ screen: 'servers' });
    this.picked();
  }

  /** Reconnects with the picks made while connected, so the tunnel carries what the screen shows. */
  async applyRoute(): Promise<void> {
    this.set({ screen: 'connection' });
    if (!pendingRoute(this.state, this.shell.isWindows)) return;
    await this.connectFlow('applied');
  }

  /** Back to what the tunnel carries. */
  discardRoute(): void {
    const r = this.state.routed;
    if (!r) return;
    this.set({ selection: r.selection, selectedApps: r.apps });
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
  pickServer(server: Server, best = false): void {
    const { tunnelState, disconnecting, selectedServer: before } = this.state;
    const pending = pendingRoute(this.state, this.shell.isWindows);
    const key = this.gameKey();
    this.set({
      selectedServer: server, screen: 'connection',
      ...(key != null ? { serverByGame: { ...this.state.serverByGame, [key]: best ? 0 : server.id } } : {}),
    });
    this.save({ serverId: server.id, ...(key != null ? { gameServer: [key, best ? 0 : server.id] as [number, number] } : {}) });
    if (disconnecting || !hasRoute(this.state) || tunnelState === 'disconnected' || tunnelState === 'error') return;
    if (tunnelState === 'connected' && before?.id === server.id && !pending) return;
    void this.connectFlow(pending ? 'applied' : 'connect');
  }

  /** "The best server": the measured best now, and for this game from now on the best at its pick. */
  pickBest(): void {
    const server = this.bestServer();
    if (!server) {
      this.toast('هنوز هیچ سروری به پینگ پاسخ نداده است؛ «تست مجدد پینگ» را بزنید', true);
      return;
    }
    this.pickServer(server, true);
  }

  /** After a failed connect: the best-measured obfuscated server, connected at once. */
  async connectObfuscated(): Promise<void> {
    const { servers, pings, selectedServer } = this.state;
    const next = orderServers(servers.filter((s) => s.obfuscated && s.id !== selectedServer?.id), pings)[0];
    if (!next) return;
    this.pickServer(next);
    await this.connectFlow();
  }

  /** After a failed connect: the core's automatic next-best server turned on, then the same connect again. */
  async connectWithFailover(): Promise<void> {
    try {
      await this.backend.setPreferences({ failover: true });
    } catch (e) {
      this.failed(errorText(e));
      return;
    }
    this.toast('سرور جایگزین خودکار روشن شد');
    await this.connectFlow();
  }

  /** True from a connect's start to its answer: a "connected" meanwhile is this connect's. */
  private connecting = false;

  async connectFlow(why: 'connect' | 'applied' = 'connect'): Promise<void> {
    const { selection, selectedApps, selectedServer: server } = this.state;
    if (!hasRoute(this.state) || !server) return;
    if (isBlocked(this.state)) {
      this.toast('اشتراک فعالی ندارید — برای فعال‌سازی با مدیریت تماس بگیرید', true);
      return;
    }
    const apps = gameAppsText(selection, selectedApps, this.shell.isWindows);
    const domains = routeDomainsText(selection, selectedApps);
    const seq = ++this.connectSeq;
    this.set({ failure: null, lost: null, reconnect: null });
    // A line break here would end a line of the tunnel profile and start another.
    const raw = selection?.kind === 'custom' ? selection.exes : [];
    if ([apps, domains, ...raw].some(hasControlChars)) return this.failed(CONTROL_CHAR_TEXT);
    this.set({ tunnelState: 'connecting', since: null, routed: null });
    this.savePicks();
    // An engine setup this connect starts is left or retried as part of it.
    this.setupOrigin = 'connect';
    this.setupCancelled = false;
    // A newer connect or a stop took over meanwhile: this answer says nothing about the tunnel of now.
    const stale = () => seq !== this.connectSeq;
    const route: Route = { selection, apps: selectedApps };
    this.connecting = true;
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
      this.set({ since: info.since ?? Date.now(), tunnelState: 'connected', selectedServer: up, routed: route });
      // The chosen server failed and the core moved on: the tunnel is on the other one now, the
      // player's own choice stays stored for the next connect.
      const moved = switched != null && up.id !== server.id;
      const upText = moved
        ? `اتصال به ${up.name} برقرار شد`
        : why === 'applied' ? 'اتصال با انتخاب تازه دوباره برقرار شد' : 'اتصال برقرار شد';
      const running = runningOf(answer);
      if (running.length > 0) {
        this.toast(`${upText}؛ ${running.join('، ')} از پیش در حال اجرا بود`, true, RUNNING_DETAIL);
        return;
      }
      const uncovered = runningOf(answer, 'notCovered');
      if (uncovered.length > 0 && !moved) {
        this.toast(upText, false, `قطع اینترنت بدون تونل این برنامه‌ها را نمی‌شناسد: ${uncovered.join('، ')}`);
        return;
      }
      if (!moved) {
        this.toast(upText);
        return;
      }
      const cause = typeof switched.failure === 'string' && switched.failure ? `${server.name}: ${switched.failure}` : undefined;
      this.toast(upText, false, cause);
    } catch (e) {
      if (stale()) return;
      this.set({ tunnelState: 'disconnected' });
      // A setup the player left ends this connect quietly; the cancel said so already.
      if (!this.setupCancelled) this.failed(errorText(e));
    } finally {
      if (!stale()) this.connecting = false;
    }
  }

  private failed(message: string) {
    this.set({ failure: message });
    this.toast(message, true);
  }

  /** Connects; or stops the tunnel, its reconnect, or a connect still under way (a cancel). */
  async power(): Promise<void> {
    const s = this.state;
    if (!hasRoute(s) || !s.selectedServer || isBlocked(s) || s.disconnecting) return;
    if (s.tunnelState === 'connected' || s.tunnelState === 'connecting') {
      const cancel = s.tunnelState === 'connecting' && !s.reconnect;
      // Whatever the connect under way answers now is old news.
      this.connectSeq++;
      this.set({ disconnecting: true, since: null });
      await this.backend.disconnect().catch(() => {});
      this.set({ tunnelState: 'disconnected', since: null, reconnect: null, disconnecting: false, routed: null });
      this.connecting = false;
      this.toast(cancel ? 'اتصال لغو شد' : 'اتصال قطع شد');
      this.picked();
      return;
    }
    await this.connectFlow();
  }

  // ---- engine ----

  /** What brought the setup dialog up, so that "تلاش دوباره" repeats it and a picked file carries on with it. */
  private setupOrigin: 'install' | 'repair' | 'connect' = 'install';
  /** Set by the player's cancel: the failure the setup's command then answers is no news. */
  private setupCancelled = false;

  async installEngine(repair: boolean): Promise<void> {
    this.setupOrigin = repair ? 'repair' : 'install';
    this.setupCancelled = false;
    this.set({ settingsOpen: false, failure: null });
    try {
      await (repair ? this.backend.repairEngine() : this.backend.installEngine());
    } catch (e) {
      if (!this.setupCancelled) this.failed(errorText(e));
    }
  }

  /** The dialog's cancel and Escape: refused by the core once the installer runs. */
  async cancelSetup(): Promise<void> {
    this.setupCancelled = true;
    const r = await this.backend.cancelEngineSetup().catch(() => ({ cancelled: false }));
    if (r.cancelled) return;
    this.setupCancelled = false;
    if (this.state.setupProgress?.stage === 'installing') this.toast('نصب آغاز شده و دیگر لغو نمی‌شود؛ به پنجرهٔ تأیید ویندوز پاسخ دهید');
  }

  /** "تلاش دوباره": the same setup again, through the connect that needed it if one did. */
  async retrySetup(): Promise<void> {
    this.set({ setupProgress: null });
    if (this.setupOrigin === 'connect' && hasRoute(this.state) && this.state.selectedServer) await this.connectFlow();
    else await this.installEngine(this.setupOrigin === 'repair');
  }

  /** An installer file the player got another way (the vendor's site filtered on their network). */
  async pickInstaller(): Promise<void> {
    const paths = await this.shell
      .pickFiles('نصب‌کنندهٔ موتور اتصال (WireSock) را انتخاب کنید', [{ name: 'نصب‌کننده', extensions: ['exe'] }])
      .catch(() => null);
    const path = paths?.[0];
    if (!path) return;
    this.setupCancelled = false;
    this.set({ setupProgress: null, failure: null });
    try {
      await this.backend.installEngineFromFile(path);
    } catch (e) {
      if (!this.setupCancelled) this.failed(errorText(e));
      return;
    }
    if (this.setupOrigin === 'connect' && hasRoute(this.state) && this.state.selectedServer) await this.connectFlow();
  }
}
