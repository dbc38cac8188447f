// The shell's injected bridge (src/shell/bridge.js) as each window back end calls it:
// with its own transport and platform name, in the top frame only.
// The page's build has no Node or jsdom types; the test needs only these three calls.
// @ts-expect-error Node's own module
import { readFileSync } from 'node:fs';
// @ts-expect-error jsdom ships no types of its own
import { JSDOM } from 'jsdom';
import { describe, expect, it } from 'vitest';
import { detectHost } from './host';

declare const process: { cwd(): string };
// Tests run from ui/; the script lives with the shell's sources.
const BRIDGE: string = readFileSync(`${process.cwd()}/../src/shell/bridge.js`, 'utf8');

type Win = Window & typeof globalThis & { __VELKOR__?: any; __velkor_reply?: (id: number, ok: boolean, v: unknown) => void };

function page(userAgent = 'Mozilla/5.0 (X11; Linux x86_64)') {
  const dom = new JSDOM('<!doctype html><html><body><iframe></iframe></body></html>', {
    runScripts: 'outside-only',
    userAgent,
  });
  const win = dom.window as unknown as Win;
  const frame = win.frames[0] as unknown as Win;
  const sent: string[] = [];
  const inject = (w: Win, platform: string, post: (m: string) => void = (m) => sent.push(m)) => {
    (w as unknown as { __post: unknown }).__post = post;
    w.eval(`(${BRIDGE})(window.__post, ${JSON.stringify(platform)}); delete window.__post;`);
  };
  return { win, frame, sent, inject };
}

describe('injected bridge', () => {
  it.each([
    ['windows', 'Mozilla/5.0 (X11; Linux x86_64)', true],
    ['linux', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', false],
  ])('the page takes the system from the bridge (%s), not from the user agent', (platform, ua, isWindows) => {
    const { win, inject } = page(ua);
    inject(win, platform);
    expect(win.__VELKOR__.platform).toBe(platform);
    const host = detectHost(win as never);
    expect(host.mode).toBe('native');
    if (host.mode === 'missing') return;
    expect(host.shell.isWindows).toBe(isWindows);
  });

  it('does nothing in a child frame', () => {
    const { win, frame, sent, inject } = page();
    inject(frame, 'windows');
    expect(frame.__VELKOR__).toBeUndefined();
    expect(frame.__velkor_reply).toBeUndefined();
    frame.document.body.dispatchEvent(new frame.MouseEvent('mousedown', { bubbles: true, button: 0 }));
    expect(sent).toEqual([]);
    inject(win, 'windows');
    expect(win.__VELKOR__.platform).toBe('windows');
  });

  it('keeps the transport it was given: a page script cannot replace it', async () => {
    const { win, sent, inject } = page();
    inject(win, 'windows');
    const stolen: string[] = [];
    // What a hostile or buggy page script might try after the bridge is in place.
    win.eval(`
      try { window.__VELKOR__ = { invoke: () => Promise.resolve('fake') }; } catch (e) {}
      try { Object.defineProperty(window, '__VELKOR__', { value: {} }); } catch (e) {}
      try { window.__VELKOR__.invoke = () => Promise.resolve('fake'); } catch (e) {}
      try { window.__VELKOR__.window.close = () => Promise.resolve('fake'); } catch (e) {}
      try { window.__velkor_reply = () => {}; } catch (e) {}
    `);
    inject(win, 'linux', (m) => stolen.push(m)); // a second injection takes nothing over
    expect(win.__VELKOR__.platform).toBe('windows');

    const answer = win.__VELKOR__.invoke('get_settings', { a: 1 });
    expect(sent).toHaveLength(1);
    expect(JSON.parse(sent[0])).toEqual({ id: 1, op: 'invoke', args: { cmd: 'get_settings', args: { a: 1 } } });
    win.__velkor_reply!(1, true, { ok: 'yes' });
    await expect(answer).resolves.toEqual({ ok: 'yes' });
    win.__VELKOR__.window.close();
    expect(JSON.parse(sent[1]).op).toBe('window.close');
    expect(stolen).toEqual([]);
  });

  it('turns a transport that throws into a refused call', async () => {
    const { win, inject } = page();
    inject(win, 'linux', () => {
      throw new Error('channel closed');
    });
    await expect(win.__VELKOR__.invoke('x')).rejects.toContain('channel closed');
  });
});
