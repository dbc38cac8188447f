import { demoCatalogue } from './catalogue';
import { EventHub } from './events';
import { endpointPlace, parseEndpoint } from '../lib/endpoint';
import { probeFigures } from '../lib/ping';
import type {
  Account, Backend, BackendEvents, BootstrapResult, ConnectAnswer, DevConfig, DiagnosticsReport, EngineStatus, EventName, Game, Preferences, ProbeFigures,
  RegistrationForm, SelectionSave, Server, SessionInfo, Settings, TunnelState, Unlisten, User, VerifyCodeResponse,
} from './types';
import { DEFAULT_PREFERENCES } from './types';

const GIB = 1073741824;
const DAY = 86400000;

const DEMO_SERVERS: Server[] = [
  { id: 1, name: 'آلمان — فرانکفورت', location: 'Frankfurt', country: 'DE', endpointHost: 'de-fra.velkor.example' },
  { id: 2, name: 'هلند — آمستردام', location: 'Amsterdam', country: 'NL', endpointHost: 'nl-ams.velkor.example' },
  { id: 3, name: 'ترکیه — استانبول', location: 'Istanbul', country: 'TR', endpointHost: 'tr-ist.velkor.example', obfuscated: true },
  { id: 4, name: 'امارات — دبی', location: 'Dubai', country: 'AE', endpointHost: 'ae-dxb.velkor.example' },
  { id: 5, name: 'فرانسه — پاریس', location: 'Paris', country: 'FR', endpointHost: 'fr-par.velkor.example' },
  // its host begins with "fi", so it never answers and a connect to it fails: the demo's unreachable server
  { id: 6, name: 'فنلاند — هلسینکی', location: 'Helsinki', country: 'FI', endpointHost: 'fi-hel.velkor.example' },
];

/** As the core marks them: [Interface] sets one of AmneziaWG's obfuscation keys. */
const OBFUSCATION_KEY = /^\s*(jc|jmin|jmax|s[1-4]|h[1-4]|i[1-5])\s*=\s*\S/i;

function isObfuscated(conf: string): boolean {
  let inInterface = false;
  for (const line of conf.split(/\r?\n/)) {
    const t = line.trim();
    if (t.startsWith('[')) inInterface = t.toLowerCase() === '[interface]';
    else if (inInterface && OBFUSCATION_KEY.test(t)) return true;
  }
  return false;
}

const UNREACHABLE = 'سرور در زمان مقرر پاسخ نداد؛ دست‌دهی کامل نشد.';

export interface DemoOptions {
  dev: boolean;
  /** Divides every imitated wait; only the browser tests turn it up. */
  speed?: number;
  random?: () => number;
  /** The stored picks; a first visit has no server yet. */
  settings?: Partial<Settings>;
}

/** Self-contained imitation of the core, used when the page runs in an ordinary browser. */
/** The core's words for a setup the player stopped and for a picked file that is not the vendor's. */
export const SETUP_CANCELLED = 'نصب موتور اتصال لغو شد.';
export const PICKED_MISMATCH =
  'فایلی که انتخاب کردید نصب‌کنندهٔ همان نسخه‌ای از موتور اتصال نیست که Velkor می‌شناسد (امضای آن نمی‌خواند) و ' +
  'اجرا نشد. نصب‌کنندهٔ نسخهٔ ۳.۴.۸.۱ برای ویندوز ۶۴ بیتی را بگیرید، یا دوباره دانلود را امتحان کنید.';

export class DemoBackend implements Backend {
  readonly hub = new EventHub();
  private dev: boolean;
  private speed: number;
  private random: () => number;

  tunnel: TunnelState = 'disconnected';
  since: number | null = null;
  serverId: number | null = null;
  signedIn = true;
  engineInstalled = false;
  private baseLatency = new Map<string, number>();
  configs: DevConfig[] = [];
  preferences: Preferences = { ...DEFAULT_PREFERENCES };
  /** Bumped at every connect and reset, so that a reconnect in its wait knows it was overtaken. */
  private generation = 0;
  /** The generation of the latest connect: one overtaken by a stop rather than a newer connect was cancelled. */
  private connectGeneration = 0;
  /** Imitated wait of the engine's connect, ms. */
  connectDelay = 1200;

  constructor(opts: DemoOptions) {
    this.dev = opts.dev;
    this.speed = opts.speed && opts.speed > 0 ? opts.speed : 1;
    this.random = opts.random ?? Math.random;
    this.settings = { ...this.settings, ...opts.settings };
  }

  private settings: Settings = {
    token: 'fake', last_game_id: 1, last_app_ids: [14, 20], last_server_id: null,
    custom_name: null, custom_exe: null, launch_minimized_hint: true,
  };

  private wait(ms: number) {
    return new Promise<void>((r) => setTimeout(r, ms / this.speed));
  }

  private user(phone = '09123456789'): User {
    return { id: 1, phone, username: 'demo_player', name: 'کاربر آزمایشی', role: 'user' };
  }

  async bootstrap(): Promise<BootstrapResult> {
    return {
      logged_in: this.dev || this.signedIn,
      connected: this.tunnel === 'connected',
      engine_installed: this.engineInstalled,
      dev_mode: this.dev,
    };
  }

  async getSettings(): Promise<Settings> {
    return { ...this.settings };
  }

  async checkBackend() {
    await this.wait(250);
    return true;
  }

  async login(phone: string, _password: string) {
    await this.wait(600);
    this.signedIn = true;
    return this.user(phone);
  }

  async requestCode(_phone: string) {
    await this.wait(500);
  }

  async verifyCode(_phone: string, _code: string): Promise<VerifyCodeResponse> {
    await this.wait(500);
    return { token: 'fake', user: this.user() };
  }

  async completeRegistration(_form: RegistrationForm) {
    await this.wait(600);
    this.signedIn = true;
    return this.user();
  }

  async logout() {
    this.signedIn = false;
  }

  async account(): Promise<Account> {
    return {
      user: { ...this.user(), referralCode: 'VKDEMO123', referralCount: 2 },
      subscription: {
        plan: 'pro', totalBytes: 50 * GIB, expiresAt: Date.now() + 17 * DAY,
        active: true, provisioned: true, provisionError: null,
      },
      usage: { up: 4e9, down: 14e9, total: 50 * GIB, used: 18e9, online: this.tunnel === 'connected' },
      referralPromotion: { plan: 'plus', days: 30 },
    };
  }

  async servers(): Promise<Server[]> {
    if (!this.dev) return DEMO_SERVERS.map((s) => ({ ...s }));
    return this.configs.map((c) => {
      const ep = parseEndpoint(c.conf);
      return {
        id: c.id!, name: c.name, country: c.country,
        location: ep ? endpointPlace(ep) : '',
        endpointHost: ep?.host ?? '',
        obfuscated: isObfuscated(c.conf),
      };
    });
  }

  async games(): Promise<Game[]> {
    return demoCatalogue();
  }

  /** Kept as the core keeps it: a game id clears the custom program and the reverse. */
  async saveSelection(sel: SelectionSave) {
    const s = this.settings;
    if (sel.gameId != null) Object.assign(s, { last_game_id: sel.gameId, custom_name: null, custom_exe: null });
    if (sel.appIds != null) s.last_app_ids = [...sel.appIds];
    if (sel.serverId != null) s.last_server_id = sel.serverId;
    if (sel.customExe != null) Object.assign(s, { custom_exe: sel.customExe, custom_name: sel.customName ?? null, last_game_id: null });
    if (sel.gameServer) s.server_by_game = { ...s.server_by_game, [String(sel.gameServer[0])]: sel.gameServer[1] };
  }

  async pingHost(host: string, _timeoutMs = 1500): Promise<number> {
    await this.wait(200 + this.random() * 600);
    if (host.startsWith('fi')) throw 'پاسخی دریافت نشد';
    let base = this.baseLatency.get(host);
    if (base === undefined) {
      base = 25 + this.random() * 140;
      this.baseLatency.set(host, base);
    }
    return Math.round(base + this.random() * 14);
  }

  async probeHost(host: string, count = 4): Promise<ProbeFigures> {
    const samples: (number | null)[] = [];
    for (let i = 0; i < count; i++) {
      // A server far away loses an echo now and then.
      const ms = await this.pingHost(host).catch(() => null);
      samples.push(ms != null && (this.baseLatency.get(host) ?? 0) > 140 && this.random() < 0.2 ? null : ms);
    }
    const figures = probeFigures(samples);
    if (!figures) throw 'پاسخی دریافت نشد';
    return figures;
  }

  async engineStatus(): Promise<EngineStatus> {
    const ok = this.engineInstalled;
    return { installed: ok, path: ok ? 'installed' : null, version: ok ? '3.4.8.1' : 'not installed', serviceRunning: ok };
  }

  /** Set by a test or the console: the next downloads fail with this message, as the core's would. */
  downloadFailure: string | null = null;
  /** What the running setup is doing; a cancel is taken only before the installer runs. */
  private setup: 'download' | 'install' | null = null;
  private setupCancelled = false;

  private async runInstall(picked?: string): Promise<EngineStatus> {
    this.setup = 'download';
    this.setupCancelled = false;
    const emit = (stage: string, progress: number, message: string) => this.hub.emit('setup-progress', { stage, progress, message });
    const fail = (message: string): never => {
      this.setup = null;
      if (this.setupCancelled) {
        emit('cancelled', 0, SETUP_CANCELLED);
        throw SETUP_CANCELLED;
      }
      emit('error', 0, message);
      throw message;
    };
    if (picked == null) {
      for (let i = 0; i <= 20; i++) {
        if (this.setupCancelled) fail(SETUP_CANCELLED);
        if (this.downloadFailure && i === 5) fail(this.downloadFailure);
        emit('downloading', i / 20, 'دانلود موتور اتصال…');
        await this.wait(90);
      }
    }
    emit('verifying', 1, 'بررسی امنیتی فایل نصب…');
    await this.wait(700);
    // The demo has no bytes to hash: the vendor's file name stands in for its digest.
    if (picked != null && !/wiresock/i.test(picked)) fail(PICKED_MISMATCH);
    if (this.setupCancelled) fail(SETUP_CANCELLED);
    this.setup = 'install';
    emit('installing', 1, 'نصب بی‌صدا — پنجره تأیید ویندوز را بپذیرید');
    await this.wait(1200);
    emit('done', 1, 'موتور اتصال آماده شد');
    this.setup = null;
    this.engineInstalled = true;
    return this.engineStatus();
  }

  async installEngine() {
    await this.runInstall();
  }

  async repairEngine() {
    await this.runInstall();
  }

  async installEngineFromFile(path: string) {
    await this.runInstall(path);
  }

  /** What the core would bring back after an update's restart. */
  resumeNote: { serverId: number } | null = null;

  async resumeAfterUpdate(keep: boolean) {
    this.resumeNote = keep && this.tunnel === 'connected' && this.serverId != null ? { serverId: this.serverId } : null;
    return { kept: this.resumeNote != null };
  }

  async cancelEngineSetup() {
    const cancelled = this.setup === 'download';
    if (cancelled) this.setupCancelled = true;
    return { cancelled };
  }

  async connect(serverId: number, _gameApps: string, _routeDomains: string): Promise<ConnectAnswer> {
    const generation = (this.connectGeneration = ++this.generation);
    if (!this.engineInstalled) await this.runInstall();
    await this.wait(this.connectDelay);
    if (!this.stillLatest(generation)) return 'disconnected';
    const list = await this.servers();
    if (list.find((s) => s.id === serverId)?.endpointHost.startsWith('fi')) {
      // As the core with failover on: the next best server, tried once.
      const next = this.preferences.failover ? this.nextBest(list, serverId) : undefined;
      if (!next) throw UNREACHABLE;
      await this.wait(this.connectDelay);
      if (!this.stillLatest(generation)) return 'disconnected';
      this.up(next.id);
      return { state: 'connected', serverId: next.id, failedServerId: serverId, failure: UNREACHABLE };
    }
    this.up(serverId);
    return 'connected';
  }

  /** As the core: false when a stop cancelled the connect; a newer connect in its place is an error. */
  private stillLatest(generation: number): boolean {
    if (generation === this.generation) return true;
    if (this.connectGeneration === generation) return false;
    throw 'اتصالی در جریان نیست.';
  }

  /** The answering server with the lowest latency measured so far, other than `failed`. */
  private nextBest(list: Server[], failed: number): Server | undefined {
    const latency = (s: Server) => this.baseLatency.get(s.endpointHost) ?? Infinity;
    return list
      .filter((s) => s.id !== failed && !s.endpointHost.startsWith('fi'))
      .sort((a, b) => latency(a) - latency(b))[0];
  }

  private up(serverId: number) {
    this.tunnel = 'connected';
    this.since = Date.now();
    this.serverId = serverId;
    this.hub.emit('tunnel-state', 'connected');
  }

  async disconnect() {
    this.generation++;
    this.tunnel = 'disconnected';
    this.since = null;
    this.serverId = null;
    this.hub.emit('tunnel-state', 'disconnected');
  }

  async getPreferences(): Promise<Preferences> {
    return { ...this.preferences };
  }

  async setPreferences(p: Partial<Preferences>): Promise<Preferences> {
    const keys = Object.keys(p ?? {});
    const known = Object.keys(DEFAULT_PREFERENCES);
    if (!keys.length || keys.some((k) => !known.includes(k) || typeof p[k as keyof Preferences] !== 'boolean'))
      throw 'مقدار تنظیمات معتبر نیست';
    this.preferences = { ...this.preferences, ...p };
    return { ...this.preferences };
  }

  /**
   * Imitates the engine losing the tunnel. With automatic reconnect on, tries follow after
   * 1, 2, 4, 8, 16 and 30 seconds; the first `failures` of them fail.
   */
  async dropTunnel(failures = 0): Promise<void> {
    if (this.tunnel !== 'connected') return;
    const generation = ++this.generation;
    const serverId = this.serverId;
    let lost = 'اتصال قطع شد و اتصال مجدد خودکار خاموش است.';
    if (this.preferences.autoReconnect) {
      this.tunnel = 'connecting';
      this.since = null;
      this.hub.emit('tunnel-state', 'connecting');
      const waits = [1000, 2000, 4000, 8000, 16000, 30000];
      for (let i = 0; i < waits.length; i++) {
        this.hub.emit('tunnel-reconnect', { attempt: i + 1, max: waits.length });
        await this.wait(waits[i]);
        if (generation !== this.generation) return;
        if (i >= failures) {
          this.tunnel = 'connected';
          this.since = Date.now();
          this.serverId = serverId;
          this.hub.emit('tunnel-state', 'connected');
          return;
        }
      }
      lost = 'اتصال مجدد پس از ۶ تلاش برقرار نشد: برقراری اتصال در زمان مقرر کامل نشد؛ دوباره تلاش کنید.';
    }
    this.hub.emit('tunnel-lost', { message: lost, at: Date.now(), attempts: this.preferences.autoReconnect ? 6 : 0 });
    this.tunnel = 'disconnected';
    this.since = null;
    this.serverId = null;
    this.hub.emit('tunnel-state', 'disconnected');
  }

  async status() {
    return this.tunnel;
  }

  async sessionInfo(): Promise<SessionInfo> {
    const list = await this.servers();
    const host = list.find((s) => s.id === this.serverId)?.endpointHost ?? null;
    return { state: this.tunnel, since: this.since, server_id: this.serverId, endpoint_host: host };
  }

  async diagnosticsPath() {
    return 'مرورگر — گزارش‌ها در کنسول توسعه‌دهنده ثبت می‌شوند';
  }

  async openDiagnostics(_path: string) {}

  async diagnosticsReport(): Promise<DiagnosticsReport> {
    return { version: 'demo', platform: 'browser', lines: [] };
  }

  async devConfigs() {
    return this.configs.map((c) => ({ ...c }));
  }

  async devSaveConfig(rec: DevConfig) {
    const conf = rec.conf;
    if (!/\[interface\]/i.test(conf)) throw 'کانفیگ بخش [Interface] ندارد';
    if (!/\[peer\]/i.test(conf)) throw 'کانفیگ بخش [Peer] ندارد';
    if (!parseEndpoint(conf)) throw 'کانفیگ Endpoint معتبر ندارد';
    if (!rec.name.trim()) throw 'نام سرور را وارد کنید';
    const id = rec.id ?? this.configs.reduce((m, c) => Math.max(m, c.id ?? 0), 0) + 1;
    const stored: DevConfig = { id, name: rec.name.trim(), country: rec.country.trim().toUpperCase(), conf, obfuscated: isObfuscated(conf) };
    const at = this.configs.findIndex((c) => c.id === id);
    if (at >= 0) this.configs[at] = stored;
    else this.configs.push(stored);
  }

  async devDeleteConfig(id: number) {
    this.configs = this.configs.filter((c) => c.id !== id);
    if (this.serverId === id) await this.disconnect();
  }

  async listen<E extends EventName>(event: E, handler: (payload: BackendEvents[E]) => void): Promise<Unlisten> {
    return this.hub.on(event, handler);
  }
}
