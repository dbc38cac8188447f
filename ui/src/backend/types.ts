export type TunnelState = 'disconnected' | 'connecting' | 'connected' | 'error';

export interface BootstrapResult {
  logged_in: boolean;
  connected: boolean;
  engine_installed: boolean;
  dev_mode: boolean;
}

export interface Settings {
  token: string | null;
  last_game_id: number | null;
  last_app_ids: number[] | null;
  last_server_id: number | null;
  custom_name: string | null;
  custom_exe: string | null;
  launch_minimized_hint: boolean;
  /** The server last picked per game id (0: companion apps alone); server id 0 is "the best server". */
  server_by_game?: Record<string, number>;
}

export interface Game {
  id: number;
  slug: string;
  name: string;
  kind: 'game' | 'app';
  bannerUrl: string;
  exeWindows: string;
  exeLinux: string;
  routeDomains: string;
}

export interface Server {
  id: number;
  name: string;
  location: string;
  country: string;
  endpointHost: string;
  /** Its configuration sets AmneziaWG's obfuscation keys. */
  obfuscated?: boolean;
}

export interface User {
  id: number;
  phone: string;
  username: string;
  name: string;
  role: string;
  referralCode?: string;
  referralCount?: number;
}

export interface Subscription {
  plan: string;
  totalBytes: number;
  expiresAt: number;
  active: boolean;
  provisioned: boolean;
  provisionError: string | null;
}

export interface Usage {
  up: number;
  down: number;
  total: number;
  used: number;
  online: boolean;
}

export interface Account {
  user: User;
  subscription?: Subscription | null;
  usage?: Usage | null;
  referralPromotion?: { plan: string; days: number } | null;
}

export interface VerifyCodeResponse {
  registrationRequired?: boolean;
  verificationToken?: string | null;
  token?: string | null;
  user?: User | null;
}

export interface RegistrationForm {
  phone: string;
  verificationToken: string;
  username: string;
  password: string;
  referralCode: string;
}

export interface SessionInfo {
  state: TunnelState;
  since: number | null;
  server_id: number | null;
  endpoint_host: string | null;
}

/** `diagnostics_report`: the program, the system and the log's last lines, secrets cut out. */
export interface DiagnosticsReport {
  version: string;
  platform: string;
  lines: string[];
  /** The release's support address: "mailto:…" or an https page; empty or absent when it names none. */
  support?: string;
}

export interface EngineStatus {
  installed: boolean;
  path: string | null;
  version: string;
  serviceRunning: boolean;
}

export interface SetupProgress {
  stage: string;
  progress: number | null;
  message: string;
}

export interface DevConfig {
  id: number | null;
  name: string;
  country: string;
  conf: string;
  /** Answered by the core: the configuration sets AmneziaWG's obfuscation keys. */
  obfuscated?: boolean;
}

export interface SelectionSave {
  gameId?: number | null;
  appIds?: number[] | null;
  serverId?: number | null;
  customName?: string | null;
  customExe?: string | null;
  /** [game id, server id]: the server this game goes with from now on (server id 0: the best one). */
  gameServer?: [number, number] | null;
}

/** Announced by the core before each wait of an automatic reconnect. */
export interface ReconnectAttempt {
  attempt: number;
  max: number;
}

/** Sent by the core just before the "disconnected" of a tunnel it gave up on (not for a stop). */
export interface TunnelLost {
  /** One Persian sentence: what happened and the cause the core knows. */
  message: string;
  /** When it was given up, in Unix milliseconds. */
  at: number;
  /** Reconnect tries made; 0 when automatic reconnect was off or had nothing to connect to. */
  attempts: number;
}

/** With failover on, the chosen server failed and the tunnel came up on another. */
export interface FailoverAnswer {
  state: 'connected';
  serverId: number;
  failedServerId: number;
  /** The chosen server's error, as the core words it. */
  failure: string;
  running?: string[];
  notCovered?: string[];
}

/** Connected while chosen programs were already running: their open connections stay direct. */
export interface RunningAnswer {
  state: 'connected';
  /** The chosen programs' names, as the chosen list spells them. */
  running?: string[];
  /** With the kill switch on: chosen programs it knows no path of, so cannot block. */
  notCovered?: string[];
  killSwitchFailures?: string[];
}

export type ConnectAnswer = TunnelState | FailoverAnswer | RunningAnswer;

/** A game a launcher on this machine installed (Steam, Epic, the Xbox app). */
export interface FoundGame {
  name: string;
  source: 'steam' | 'epic' | 'xbox';
  folder: string;
  /** The program it most likely starts: its file name and full path; empty when none was seen. */
  exe: string;
  path: string;
}

/** What installed_games answers. */
export interface InstalledGames {
  /** False when the look's time limit cut it short. */
  complete: boolean;
  /** Catalogue games found installed, with the program found. */
  installed: { id: number; path: string }[];
  found: FoundGame[];
}

/** What probe_host answers: several echoes to one host. */
export interface ProbeFigures {
  median: number;
  jitter: number;
  /** Lost echoes, whole percent. */
  loss: number;
  /** Each echo's round trip, null when lost. */
  samples: (number | null)[];
}

export interface Preferences {
  autoReconnect: boolean;
  /** The chosen programs' IPv6 goes through the tunnel too when the server takes all of IPv4. */
  ipv6ThroughTunnel: boolean;
  /** A failed connect tries the next best server once. */
  failover: boolean;
  /** The program starts in the tray when the user logs in. */
  startAtLogin: boolean;
  /** Started that way, it connects the last selection to the last server. */
  connectOnStart: boolean;
  /** While the tunnel is not up, the chosen programs are blocked in the firewall. */
  killSwitch: boolean;
  /** The tray tells of a drop, a give-up and a reconnect that worked. */
  notifications: boolean;
}

export const DEFAULT_PREFERENCES: Preferences = {
  autoReconnect: true,
  ipv6ThroughTunnel: true,
  failover: false,
  startAtLogin: false,
  connectOnStart: false,
  killSwitch: false,
  notifications: true,
};

export interface BackendEvents {
  'tunnel-state': TunnelState;
  'setup-progress': SetupProgress;
  'tunnel-reconnect': ReconnectAttempt;
  'tunnel-lost': TunnelLost;
}

export type EventName = keyof BackendEvents;
export type Unlisten = () => void;

/** Everything the page asks of the core. Failures reject with the user-facing text. */
export interface Backend {
  bootstrap(): Promise<BootstrapResult>;
  getSettings(): Promise<Settings>;
  checkBackend(): Promise<boolean>;
  login(phone: string, password: string): Promise<User>;
  requestCode(phone: string): Promise<void>;
  verifyCode(phone: string, code: string): Promise<VerifyCodeResponse>;
  completeRegistration(form: RegistrationForm): Promise<User>;
  logout(): Promise<void>;
  account(): Promise<Account>;
  servers(): Promise<Server[]>;
  games(): Promise<Game[]>;
  saveSelection(sel: SelectionSave): Promise<void>;
  pingHost(host: string, timeoutMs?: number): Promise<number>;
  /** count echoes 100 ms apart (1–10, default 4); rejects when none came back. */
  probeHost(host: string, count?: number): Promise<ProbeFigures>;
  engineStatus(): Promise<EngineStatus>;
  installEngine(): Promise<void>;
  repairEngine(): Promise<void>;
  /** The same setup with an installer file the player picked (checked against the same digest). */
  installEngineFromFile(path: string): Promise<void>;
  /** Stops the running setup before its installer starts; `cancelled` false when it is too late or none runs. */
  cancelEngineSetup(): Promise<{ cancelled: boolean }>;
  /**
   * keep: the core notes the tunnel that is up (server and games) so the next start, the
   * update's restart, brings it back; `kept` false when none is up. false: the note is dropped.
   */
  resumeAfterUpdate(keep: boolean): Promise<{ kept: boolean }>;
  connect(serverId: number, gameApps: string, routeDomains: string): Promise<ConnectAnswer>;
  disconnect(): Promise<void>;
  status(): Promise<TunnelState>;
  sessionInfo(): Promise<SessionInfo>;
  diagnosticsPath(): Promise<string>;
  openDiagnostics(path: string): Promise<void>;
  diagnosticsReport(): Promise<DiagnosticsReport>;
  devConfigs(): Promise<DevConfig[]>;
  devSaveConfig(rec: DevConfig): Promise<void>;
  devDeleteConfig(id: number): Promise<void>;
  getPreferences(): Promise<Preferences>;
  /** Stores the given preferences (the others stay) and answers the whole record. */
  setPreferences(p: Partial<Preferences>): Promise<Preferences>;
  /** The games installed on this machine; a look of some seconds, asked after the first screen. */
  installedGames?(): Promise<InstalledGames>;

  listen<E extends EventName>(event: E, handler: (payload: BackendEvents[E]) => void): Promise<Unlisten>;
}

export type UpdateEvent =
  | { event: 'Started'; contentLength?: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

export interface PendingUpdate {
  version: string;
  downloadAndInstall(onEvent: (e: UpdateEvent) => void): Promise<void>;
}

export interface PickerFilter {
  name: string;
  extensions: string[];
}

/** Window and system services; all of them are inert outside the native host. */
export interface Shell {
  native: boolean;
  isWindows: boolean;
  minimize(): Promise<void>;
  hide(): Promise<void>;
  pickFiles(title: string, filters: PickerFilter[]): Promise<string[] | null>;
  pickFolder(title: string): Promise<string | null>;
  /** Has the system open a web or mail address (the program opens nothing else). */
  openUrl(url: string): Promise<void>;
  checkUpdate(): Promise<PendingUpdate | null>;
  relaunch(): Promise<void>;
}

/** Turns whatever a failed call rejected with into the text the user sees. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && 'message' in e && typeof (e as Error).message === 'string') return (e as Error).message;
  return String(e);
}
