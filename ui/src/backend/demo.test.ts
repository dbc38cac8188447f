import { describe, expect, it } from 'vitest';
import { DemoBackend } from './demo';
import type { SetupProgress, TunnelState } from './types';

const fast = (dev = false) => new DemoBackend({ dev, speed: 10000 });
const CONF = '[Interface]\nPrivateKey = k\n[Peer]\nEndpoint = vpn.velkor.example:51820';

describe('demo backend', () => {
  it('imitates the engine setup on the first connect, then connects', async () => {
    const demo = fast();
    const progress: SetupProgress[] = [];
    const states: TunnelState[] = [];
    await demo.listen('setup-progress', (p) => progress.push(p));
    await demo.listen('tunnel-state', (w) => states.push(w));
    expect(await demo.connect(3, 'a.exe', '')).toBe('connected');
    const downloads = progress.filter((p) => p.stage === 'downloading').map((p) => p.progress);
    expect(downloads).toHaveLength(21);
    expect(downloads[0]).toBe(0);
    expect(downloads[1]).toBeCloseTo(0.05);
    expect(downloads[20]).toBe(1);
    expect(progress.slice(21).map((p) => p.stage)).toEqual(['verifying', 'installing', 'done']);
    expect(states).toEqual(['connected']);
    expect((await demo.sessionInfo()).endpoint_host).toBe('tr-ist.velkor.example');
    expect((await demo.engineStatus()).version).toBe('3.4.8.1');

    progress.length = 0;
    await demo.connect(1, '', '');
    expect(progress).toHaveLength(0); // engine already there
  });

  it('never answers for hosts beginning with "fi" and keeps a base latency per host', async () => {
    const demo = fast();
    await expect(demo.pingHost('fi-hel.velkor.example')).rejects.toBe('پاسخی دریافت نشد');
    const a = await demo.pingHost('de-fra.velkor.example');
    const b = await demo.pingHost('de-fra.velkor.example');
    expect(a).toBeGreaterThanOrEqual(25);
    expect(a).toBeLessThanOrEqual(179);
    expect(Math.abs(a - b)).toBeLessThanOrEqual(14);
  });

  it('lists six servers normally and only saved configurations with the dev flag', async () => {
    expect((await fast().servers()).map((s) => s.country)).toEqual(['DE', 'NL', 'TR', 'AE', 'FR', 'FI']);
    const dev = fast(true);
    expect(await dev.servers()).toEqual([]);
    expect(await dev.bootstrap()).toMatchObject({ logged_in: true, dev_mode: true });
    await dev.devSaveConfig({ id: null, name: ' Test ', country: ' de ', conf: CONF });
    const obfuscated = CONF.replace(':51820', '').replace('[Peer]', 'Jc = 4\nH1 = 100-200\n[Peer]') + ':0';
    await dev.devSaveConfig({ id: null, name: 'Two', country: '', conf: obfuscated });
    expect(await dev.servers()).toEqual([
      { id: 1, name: 'Test', country: 'DE', location: 'vpn.velkor.example:51820', endpointHost: 'vpn.velkor.example', obfuscated: false },
      { id: 2, name: 'Two', country: '', location: 'vpn.velkor.example', endpointHost: 'vpn.velkor.example', obfuscated: true },
    ]);
    expect((await dev.devConfigs()).map((c) => c.obfuscated)).toEqual([false, true]);
  });

  it('fails to connect to the unreachable server; with failover on, comes up on the best measured one', async () => {
    const demo = fast();
    demo.engineInstalled = true;
    for (const [host, ms] of [['de-fra', 90], ['nl-ams', 30], ['tr-ist', 60]] as const) demo['baseLatency'].set(`${host}.velkor.example`, ms);
    await expect(demo.connect(6, '', '')).rejects.toMatch(/دست‌دهی کامل نشد/);
    expect(demo.tunnel).toBe('disconnected');
    demo.preferences.failover = true;
    expect(await demo.connect(6, '', '')).toEqual({ state: 'connected', serverId: 2, failedServerId: 6, failure: expect.stringMatching(/دست‌دهی/) });
    expect(await demo.sessionInfo()).toMatchObject({ state: 'connected', server_id: 2 });
    expect(await demo.connect(1, '', '')).toBe('connected');
  });

  it.each([
    ['Endpoint = a:1', 'n', 'کانفیگ بخش [Interface] ندارد'],
    ['[interface]\nEndpoint = a:1', 'n', 'کانفیگ بخش [Peer] ندارد'],
    ['[Interface]\n[Peer]\nEndpoint = nohost', 'n', 'کانفیگ Endpoint معتبر ندارد'],
    [CONF, '   ', 'نام سرور را وارد کنید'],
  ])('refuses configuration %# with its message', async (conf, name, message) => {
    const dev = fast(true);
    await expect(dev.devSaveConfig({ id: null, name, country: 'DE', conf })).rejects.toBe(message);
    expect(await dev.devConfigs()).toEqual([]);
  });

  it('replaces by id and disconnects when the connected configuration is deleted', async () => {
    const dev = fast(true);
    await dev.devSaveConfig({ id: null, name: 'A', country: 'DE', conf: CONF });
    await dev.devSaveConfig({ id: null, name: 'B', country: 'NL', conf: CONF });
    await dev.devSaveConfig({ id: 1, name: 'A2', country: 'DE', conf: CONF });
    expect((await dev.devConfigs()).map((c) => c.name)).toEqual(['A2', 'B']);
    dev.engineInstalled = true;
    await dev.connect(2, '', '');
    const states: TunnelState[] = [];
    await dev.listen('tunnel-state', (w) => states.push(w));
    await dev.devDeleteConfig(1);
    expect(states).toEqual([]);
    await dev.devDeleteConfig(2);
    expect(states).toEqual(['disconnected']);
    expect((await dev.sessionInfo()).state).toBe('disconnected');
  });
});
