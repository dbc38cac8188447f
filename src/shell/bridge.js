// window.__VELKOR__: the page's only way to the native core. Each window back end calls
// this expression before any page script, with its own transport: post(text) sends one
// message to the core, platform names the system ('linux', 'windows'). Every call
// becomes one message {id, op, args} and resolves on the answer.
((post, platform) => {
  'use strict';
  // Some views run injected scripts in child frames too: only the top page talks to the core.
  if (window !== window.top || window.__VELKOR__ || typeof post !== 'function') return;
  const pending = new Map();
  const progress = new Map();
  const listeners = new Map();
  let nextId = 1;

  const send = (op, args, onProgress) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      if (onProgress) progress.set(id, onProgress);
      try {
        post(JSON.stringify({ id, op, args: args === undefined ? null : args }));
      } catch (e) {
        pending.delete(id);
        progress.delete(id);
        reject(String(e));
      }
    });

  const hidden = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, enumerable: false, configurable: false });

  hidden('__velkor_reply', (id, ok, value) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    progress.delete(id);
    if (ok) p.resolve(value);
    else p.reject(value);
  });
  hidden('__velkor_progress', (id, event) => {
    const cb = progress.get(id);
    if (cb) {
      try { cb(event); } catch (e) { console.error(e); }
    }
  });
  hidden('__velkor_event', (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const h of [...set]) {
      try { h(payload); } catch (e) { console.error(e); }
    }
  });

  const update = (info) => {
    if (!info) return null;
    return Object.freeze({
      ...info,
      download: (onEvent) => send('updater.download', null, onEvent),
      install: () => send('updater.install'),
      downloadAndInstall: (onEvent) => send('updater.downloadAndInstall', null, onEvent),
    });
  };

  const api = {
    platform: String(platform),
    invoke: (cmd, args) => send('invoke', { cmd, args: args === undefined ? null : args }),
    listen: (event, handler) => {
      if (typeof handler !== 'function') return Promise.reject('handler is not a function');
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const h = (p) => handler(p);
      set.add(h);
      return Promise.resolve(() => { set.delete(h); });
    },
    window: {
      minimize: () => send('window.minimize'),
      hide: () => send('window.hide'),
      show: () => send('window.show'),
      close: () => send('window.close'),
      toggleMaximize: () => send('window.toggleMaximize'),
      startDragging: () => send('window.startDragging'),
    },
    dialog: { open: (opts) => send('dialog.open', opts || {}) },
    opener: {
      openPath: (path) => send('opener.openPath', { path }),
      openUrl: (url) => send('opener.openUrl', { url }),
      revealItemInDir: (path) => send('opener.revealItemInDir', { path }),
    },
    process: {
      exit: (code) => send('process.exit', { code: code === undefined ? 0 : code }),
      relaunch: () => send('process.relaunch'),
    },
    updater: { check: () => send('updater.check').then(update) },
    app: { version: () => send('app.version'), name: () => send('app.name') },
  };
  for (const k of Object.keys(api)) if (typeof api[k] === 'object') Object.freeze(api[k]);
  hidden('__VELKOR__', Object.freeze(api));

  // Frameless window: [data-drag-region] moves it, [data-no-drag] and controls opt out.
  const inRegion = (t) =>
    t instanceof Element && t.closest('[data-drag-region]') && !t.closest('[data-no-drag]') &&
    !t.closest('button, a, input, textarea, select, label, [contenteditable=""], [contenteditable="true"]');
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 1 || !inRegion(e.target)) return;
    e.preventDefault();
    send('window.startDragging').catch(() => {});
  }, true);
  document.addEventListener('dblclick', (e) => {
    if (e.button === 0 && inRegion(e.target)) send('window.toggleMaximize').catch(() => {});
  }, true);
})
