// A stand-in for the native shell's bridge, injected before the page's scripts by the
// browser tests. Each command answers from window.__fake.table: {value} or {error}, after
// {delay} ms (none: in the same turn); {by, cases} picks the entry by one argument's value
// (e.g. by host). Tests change the table and emit events at run time.
(() => {
  const fake = (window.__fake = {
    table: {
      bootstrap: { value: { logged_in: true, connected: false, engine_installed: true, dev_mode: true } },
      check_backend: { value: true },
      get_settings: {
        value: { token: null, last_game_id: 1, last_app_ids: [14, 15, 19, 21], last_server_id: null, custom_name: null, custom_exe: null, launch_minimized_hint: true },
      },
      get_servers: { value: [{ id: 7, name: 'آلمان — آزمایشی', location: '127.0.0.1:51820', country: 'DE', endpointHost: '127.0.0.1' }] },
      session_info: { value: { state: 'disconnected', since: null, server_id: null, endpoint_host: null } },
      get_games: {
        value: [
          [1, 'cs2', 'Counter-Strike 2', 'game'], [2, 'valorant', 'Valorant', 'game'], [14, 'battle-net', 'Battle.net', 'app'],
          [15, 'steam', 'Steam', 'app'], [19, 'ea-app', 'EA app', 'app'], [21, 'discord', 'Discord', 'app'],
          [22, 'epic-games', 'Epic Games Launcher', 'app'],
        ].map(([id, slug, name, kind]) => ({ id, slug, name, kind, bannerUrl: '', exeWindows: `${slug}.exe`, exeLinux: slug, routeDomains: '' })),
      },
      ping_host: { value: 31 },
      probe_host: { value: { median: 31, jitter: 2, loss: 0, samples: [30, 32, 31, 33] } },
      engine_status: { value: { installed: true, path: '/x', version: '3.4.8.1', serviceRunning: true } },
      get_preferences: { value: { autoReconnect: true, ipv6ThroughTunnel: true, failover: false, startAtLogin: false, connectOnStart: false, notifications: true } },
      save_selection: { value: null },
      connect: { value: 'connected' },
      disconnect: { value: null },
      cancel_engine_setup: { value: { cancelled: true } },
      install_engine_from_file: { value: { installed: true, path: '/x', version: '3.4.8.1', serviceRunning: true } },
      resume_after_update: { value: { kept: false } },
    },
    update: null, // {version, fail: true} offers an update whose download fails
    calls: [],
    listeners: {},
    emit(name, payload) {
      for (const h of fake.listeners[name] ?? []) h(payload);
    },
  });
  const answer = (entry) =>
    new Promise((resolve, reject) => {
      const done = () => ('error' in entry ? reject(entry.error) : resolve(entry.value));
      if (entry.delay == null) done();
      else setTimeout(done, entry.delay);
    });
  const none = async () => {};
  window.__VELKOR__ = {
    platform: 'linux',
    invoke(cmd, args) {
      fake.calls.push(cmd);
      let entry = fake.table[cmd];
      if (entry?.by) entry = entry.cases[args?.[entry.by]] ?? entry.cases['*'];
      return entry ? answer(entry) : Promise.reject(`Unknown command ${cmd}`);
    },
    async listen(name, handler) {
      (fake.listeners[name] ??= []).push(handler);
      return () => fake.listeners[name].splice(fake.listeners[name].indexOf(handler), 1);
    },
    window: { minimize: none, hide: none, show: none, close: none, toggleMaximize: none, startDragging: none },
    dialog: { open: async () => ['/home/player/Games/arc/ArcRaiders'] },
    opener: { openPath: none, openUrl: none, revealItemInDir: none },
    process: { exit: none, relaunch: none },
    updater: {
      async check() {
        const u = fake.update;
        if (!u) return null;
        return {
          version: u.version,
          downloadAndInstall: (onEvent) =>
            new Promise((resolve, reject) => {
              onEvent({ event: 'Started', contentLength: 1000 });
              onEvent({ event: 'Progress', chunkLength: 400 });
              setTimeout(() => (u.fail ? reject('net') : resolve()), u.delay ?? 300);
            }),
        };
      },
    },
    app: { version: async () => '1.2.1', name: async () => 'Velkor' },
  };
})();
