import type {
  Account, Backend, BackendEvents, BootstrapResult, ConnectAnswer, DevConfig, DiagnosticsReport, EngineStatus, EventName, Game, PendingUpdate,
  InstalledGames, PickerFilter, Preferences, ProbeFigures, RegistrationForm, SelectionSave, Server, SessionInfo, Settings, Shell, TunnelState,
  Unlisten,
  UpdateEvent, User, VerifyCodeResponse,
} from './types';
import { DEFAULT_PREFERENCES } from './types';

/** The object the native shell injects before the page's scripts run. */
export interface VelkorBridge {
  platform: 'windows' | 'linux';
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  window: Record<'minimize' | 'hide' | 'show' | 'close' | 'toggleMaximize' | 'startDragging', () => Promise<void>>;
  dialog: {
    open(opts: { title: string; multiple?: boolean; directory?: boolean; filters?: PickerFilter[] }): Promise<string | string[] | null>;
  };
  opener: { openPath(path: string): Promise<void>; openUrl(url: string): Promise<void>; revealItemInDir(path: string): Promise<void> };
  process: { exit(code: number): Promise<void>; relaunch(): Promise<void> };
  updater: {
    check(): Promise<null | { version: string; downloadAndInstall(onEvent: (e: UpdateEvent) => void): Promise<void> }>;
  };
  app: { version(): Promise<string>; name(): Promise<string> };
}

// Shims may hand the payload bare or wrapped as {payload}; the page only wants the payload.
function unwrap(event: string, raw: unknown): unknown {
  if (raw && typeof raw === 'object' && 'payload' in raw) {
    const inner = (raw as { payload: unknown }).payload;
    if (event === 'tunnel-state' || !('stage' in (raw as object))) return inner;
  }
  return raw;
}

/** Maps every backend operation onto its native command. */
export class BackendAdapter implements Backend {
  constructor(private bridge: VelkorBridge) {}

  private call<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    return this.bridge.invoke(cmd, args) as Promise<T>;
  }

  bootstrap() { return this.call<BootstrapResult>('bootstrap'); }
  getSettings() { return this.call<Settings>('get_settings'); }
  checkBackend() { return this.call<boolean>('check_backend'); }
  login(phone: string, password: string) { return this.call<User>('login', { phone, password }); }
  async requestCode(phone: string) { await this.call('request_code', { phone }); }
  verifyCode(phone: string, code: string) { return this.call<VerifyCodeResponse>('verify_code', { phone, code }); }
  completeRegistration(f: RegistrationForm) {
    return this.call<User>('complete_registration', {
      phone: f.phone, verificationToken: f.verificationToken, username: f.username, password: f.password, referralCode: f.referralCode,
    });
  }
  async logout() { await this.call('logout'); }
  account() { return this.call<Account>('get_account'); }
  servers() { return this.call<Server[]>('get_servers'); }
  games() { return this.call<Game[]>('get_games'); }
  async saveSelection(s: SelectionSave) {
    await this.call('save_selection', {
      gameId: s.gameId ?? null, appIds: s.appIds ?? null, serverId: s.serverId ?? null,
      customName: s.customName ?? null, customExe: s.customExe ?? null,
      ...(s.gameServer ? { gameServer: s.gameServer } : {}),
    });
  }
  async pingHost(host: string, timeoutMs = 1500) {
    return Math.round(Number(await this.call('ping_host', { host, timeoutMs })));
  }
  probeHost(host: string, count = 4) { return this.call<ProbeFigures>('probe_host', { host, count }); }
  engineStatus() { return this.call<EngineStatus>('engine_status'); }
  async installEngine() { await this.call('install_engine'); }
  async repairEngine() { await this.call('repair_engine'); }
  async installEngineFromFile(path: string) { await this.call('install_engine_from_file', { path }); }
  cancelEngineSetup() { return this.call<{ cancelled: boolean }>('cancel_engine_setup'); }
  resumeAfterUpdate(keep: boolean) { return this.call<{ kept: boolean }>('resume_after_update', { keep }); }
  connect(serverId: number, gameApps: string, routeDomains: string) {
    return this.call<ConnectAnswer>('connect', { serverId, gameApps, routeDomains });
  }
  async disconnect() { await this.call('disconnect'); }
  status() { return this.call<TunnelState>('tunnel_status'); }
  sessionInfo() { return this.call<SessionInfo>('session_info'); }
  diagnosticsPath() { return this.call<string>('diagnostics_path'); }
  /** Shows the log in its folder; the folder itself while there is no log in it yet. */
  async openDiagnostics(path: string) {
    const sep = this.bridge.platform === 'windows' ? '\\' : '/';
    try {
      await this.bridge.opener.revealItemInDir(path + sep + 'velkor.log');
    } catch {
      await this.bridge.opener.revealItemInDir(path);
    }
  }
  diagnosticsReport() { return this.call<DiagnosticsReport>('diagnostics_report'); }
  devConfigs() { return this.call<DevConfig[]>('dev_configs'); }
  async devSaveConfig(r: DevConfig) {
    await this.call('dev_save_config', { id: r.id ?? null, name: r.name, country: r.country, conf: r.conf });
  }
  async devDeleteConfig(id: number) { await this.call('dev_delete_config', { id }); }
  getPreferences() { return this.call<Preferences>('get_preferences'); }
  installedGames() { return this.call<InstalledGames>('installed_games'); }
  setPreferences(p: Partial<Preferences>) {
    const known = Object.keys(DEFAULT_PREFERENCES) as (keyof Preferences)[];
    return this.call<Preferences>('set_preferences', Object.fromEntries(known.filter((k) => k in p).map((k) => [k, p[k]])));
  }

  async listen<E extends EventName>(event: E, handler: (payload: BackendEvents[E]) => void): Promise<Unlisten> {
    return this.bridge.listen(event, (raw) => handler(unwrap(event, raw) as BackendEvents[E]));
  }
}

/** Window, picker, updater and restart through the bridge; the system is the one the bridge names. */
export function bridgeShell(bridge: VelkorBridge): Shell {
  return {
    native: true,
    isWindows: bridge.platform === 'windows',
    minimize: () => bridge.window.minimize(),
    hide: () => bridge.window.hide(),
    async pickFiles(title, filters) {
      const r = await bridge.dialog.open({ title, multiple: true, directory: false, filters });
      if (r == null) return null;
      return Array.isArray(r) ? r : [r];
    },
    async pickFolder(title) {
      const r = await bridge.dialog.open({ title, multiple: false, directory: true, filters: [] });
      if (r == null) return null;
      return Array.isArray(r) ? (r[0] ?? null) : r;
    },
    async checkUpdate(): Promise<PendingUpdate | null> {
      const u = await bridge.updater.check();
      return u ? { version: u.version, downloadAndInstall: (cb) => u.downloadAndInstall(cb) } : null;
    },
    relaunch: () => bridge.process.relaunch(),
    openUrl: (url) => bridge.opener.openUrl(url),
  };
}
