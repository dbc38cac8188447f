import { describe, expect, it } from 'vitest';
import { ALIASES, matchesQuery } from './search';
import { daysLeft, formatBytes, formatDuration, latencyClass, latencyWord, toFa } from './format';
import { clipName, cleanList, gameAppsText, joinList, normaliseDigits, programList, routeDomainsText, shortName, splitList } from './lists';
import { orderServers, probeFigures, probeResult, recommendedId, withHistory, type Pings } from './ping';
import { jitter, mean, qualityWord } from './quality';
import { nextSteps } from './nextsteps';
import { graphShape } from './graph';
import { endpointPlace, endpointText, parseEndpoint } from './endpoint';
import { demoCatalogue } from '../backend/catalogue';
import type { Server } from '../backend/types';

const GIB = 1073741824;

describe('number formatting', () => {
  it('writes ASCII digits as Persian and leaves the rest', () => {
    expect(toFa('0123456789')).toBe('۰۱۲۳۴۵۶۷۸۹');
    expect(toFa('12.5 ms')).toBe('۱۲.۵ ms');
    expect(toFa('v1.7 — پینگ 98ms، ۳ سرور')).toBe('v۱.۷ — پینگ ۹۸ms، ۳ سرور');
  });

  it.each([
    [0, '۰ مگابایت'],
    [-5, '۰ مگابایت'],
    [undefined, '۰ مگابایت'],
    [500_000, '۱ مگ'],
    [300 * 1048576, '۳۰۰ مگ'],
    [1.5 * GIB, '۱٫۵ گیگ'],
    [2 * GIB, '۲ گیگ'],
    [10.4 * GIB, '۱۰ گیگ'],
    [50 * GIB, '۵۰ گیگ'],
  ])('byte size %s → %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    [36 * 3600e3, 2],
    [86400e3, 1],
    [1, 1],
    [-1000, 0],
  ])('days left for an expiry %s ms ahead is %s', (ahead, days) => {
    const now = 1_700_000_000_000;
    expect(daysLeft(now + ahead, now)).toBe(days);
  });

  it.each([
    [59_000, '۰۰:۵۹'],
    [3_725_000, '۰۱:۰۲:۰۵'],
    [-4000, '۰۰:۰۰'],
    [3_599_999, '۵۹:۵۹'],
  ])('duration %s ms → %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    [50, 'good', 'عالی'],
    [80, 'good', 'خوب'],
    [81, 'mid', 'متوسط'],
    [150, 'mid', 'متوسط'],
    [151, 'bad', 'ضعیف'],
  ])('latency %s ms is %s / %s', (ms, cls, word) => {
    expect(latencyClass(ms)).toBe(cls);
    expect(latencyWord(ms)).toBe(word);
  });
});

describe('list rules', () => {
  it('cleans, splits and joins keeping the first spelling', () => {
    expect(cleanList([' a.exe', '', 'B.exe', 'A.EXE', 'b.exe ', 'c'])).toEqual(['a.exe', 'B.exe', 'c']);
    expect(splitList(' x , ,y,X ')).toEqual(['x', 'y']);
    expect(splitList(null)).toEqual([]);
    expect(joinList(['a', 'A', ' b '])).toBe('a, b');
  });

  it.each([
    ['MyGame.exe', 'MyGame'],
    ['Battle.net', 'Battle'],
    ['archive.tar.gz', 'archive.tar'],
    ['name.toolong', 'name.toolong'],
    ['Valorant', 'Valorant'],
  ])('short name of %s is %s', (name, short) => {
    expect(shortName(name)).toBe(short);
  });

  it('normalises Persian digits and drops everything else', () => {
    expect(normaliseDigits('۰۱۲۳۴۵۶۷۸۹')).toBe('0123456789');
    expect(normaliseDigits('a1b۲ ٣')).toBe('12'); // Arabic-Indic digits count as non-digits
  });

  const games = demoCatalogue();
  const byslug = (s: string) => games.find((g) => g.slug === s)!;

  it('picks the program list by host', () => {
    expect(programList(byslug('cs2'), false)).toBe('cs2');
    expect(programList(byslug('valorant'), false)).toBe(byslug('valorant').exeWindows);
    expect(programList(byslug('cs2'), true)).toBe(byslug('cs2').exeWindows);
  });

  it('builds the connect texts without repeats', () => {
    const sel = { kind: 'game' as const, game: byslug('cs2') };
    const apps = [byslug('steam'), byslug('discord')];
    const exes = gameAppsText(sel, apps, true).split(', ');
    expect(exes.filter((e) => e.toLowerCase() === 'steam.exe')).toHaveLength(1);
    expect(exes.slice(0, 2)).toEqual(['cs2.exe', 'steam.exe']);
    expect(exes).toContain('steamservice.exe');
    expect(exes.at(-1)).toBe('DiscordDevelopment.exe');
    const domains = routeDomainsText(sel, apps).split(', ');
    expect(domains).toHaveLength(17);
    expect(domains.filter((d) => d.startsWith('*.'))).toHaveLength(5);
  });

  it('sends a custom game\'s entries and no domains of its own', () => {
    const custom = { kind: 'custom' as const, name: 'X', exes: ['x.exe', 'X.EXE', 'C:\\Games\\X'] };
    expect(gameAppsText(custom, [], true)).toBe('x.exe, C:\\Games\\X');
    expect(routeDomainsText(custom, [])).toBe('');
  });
});

describe('server order', () => {
  const srv = (id: number): Server => ({ id, name: `s${id}`, location: '', country: 'DE', endpointHost: `h${id}` });
  const list = [1, 2, 3, 4, 5].map(srv);

  it('puts answers first by latency, then unmeasured in list order, then silent ones', () => {
    const pings: Pings = { 1: { status: 'fail' }, 2: { status: 'testing' }, 3: { status: 'ok', ms: 90 }, 5: { status: 'ok', ms: 20 } };
    expect(orderServers(list, pings).map((s) => s.id)).toEqual([5, 3, 2, 4, 1]);
    expect(recommendedId(list, pings)).toBe(5);
  });

  it('ranks by median plus twice the jitter, any loss after every server without it', () => {
    const pings: Pings = {
      1: { status: 'ok', ms: 30, jitter: 10, loss: 0 }, // 50
      2: { status: 'ok', ms: 40, jitter: 2, loss: 0 }, // 44
      3: { status: 'ok', ms: 10, jitter: 0, loss: 25 },
      4: { status: 'ok', ms: 90, jitter: 0, loss: 10 },
      5: { status: 'fail' },
    };
    expect(orderServers(list, pings).map((s) => s.id)).toEqual([2, 1, 4, 3, 5]);
    expect(recommendedId(list, pings)).toBe(2);
  });

  it.each([
    [[20, 20, 20, 20], { median: 20, jitter: 0, loss: 0 }],
    [[30, 10, 20], { median: 20, jitter: 15, loss: 0 }],
    [[10, 11, 13, 40], { median: 12, jitter: 10, loss: 0 }],
    [[10, null, 14, null], { median: 12, jitter: 4, loss: 50 }],
    [[null, null, 7], { median: 7, jitter: 0, loss: 67 }],
    [[0, 0], { median: 1, jitter: 0, loss: 0 }],
  ])('figures of %j match the core', (samples, expected) => {
    expect(probeFigures(samples)).toMatchObject(expected);
  });

  it('keeps the last 20 figures per server', () => {
    let h = {};
    for (let i = 1; i <= 25; i++) h = withHistory(h, 7, i);
    expect(withHistory(h, 8, 3)).toEqual({ 7: Array.from({ length: 20 }, (_, i) => i + 6), 8: [3] });
    expect(probeFigures([null, null])).toBeNull();
  });

  it('recommends nothing when no server answered', () => {
    expect(recommendedId(list, { 1: { status: 'fail' }, 2: { status: 'testing' } })).toBeNull();
  });

  it('turns a probe into a figure with its jitter and loss, and no reply into a failure', async () => {
    expect(await probeResult(async () => ({ median: 40, jitter: 3, loss: 25, samples: [40, null, 37, 43] }), 'h')).toMatchObject({
      status: 'ok', ms: 40, jitter: 3, loss: 25,
    });
    expect(await probeResult(() => Promise.reject('پاسخی دریافت نشد'), 'h')).toMatchObject({ status: 'fail' });
  });
});

describe('connection quality', () => {
  const steady = Array.from({ length: 60 }, (_, i) => 40 + (i % 3));

  it('computes mean and jitter over the last twenty', () => {
    expect(mean([])).toBe(0);
    expect(mean([10, 11])).toBe(11);
    expect(jitter([50])).toBe(0);
    expect(jitter([...Array(30).fill(999), ...Array(20).fill(30)])).toBe(0);
    expect(jitter([10, 20, 10])).toBe(10);
  });

  // From what the echoes measure: the share lost, then delay and jitter.
  it.each([
    [[], 0, '—'],
    [[], 3, 'بی‌پاسخ'],
    [steady, 0, 'عالی'],
    [steady, 25, 'ناپایدار'],
    [steady, 1, 'عالی'],
    [steady, 3, 'خوب'],
    [steady, 10, 'متوسط'],
    [[40, 120, 40, 120], 0, 'ضعیف'],
    [[90, 95, 90, 95], 0, 'خوب'],
    [[40, 100, 40, 100], 0, 'متوسط'],
    [[150, 160], 0, 'متوسط'],
    [[200, 210], 0, 'ضعیف'],
  ])('samples %#, %s failures → %s', (samples, failures, word) => {
    expect(qualityWord(samples as number[], failures as number)).toBe(word);
  });
});

describe('latency graph', () => {
  it('draws nothing below two samples', () => {
    expect(graphShape([])).toBeNull();
    expect(graphShape([40])).toBeNull();
  });

  it('puts the newest sample on the left and scales to at least 60 ms', () => {
    const g = graphShape([30, 40])!;
    const step = 548 / 39;
    expect(g.points[1].x).toBe(6);
    expect(g.points[0].x).toBeCloseTo(6 + step);
    // top 60, bottom 22, span 38
    expect(g.points[1].y).toBeCloseTo(6 + (1 - 18 / 38) * 84);
    expect(g.points[0].y).toBeCloseTo(6 + (1 - 8 / 38) * 84);
  });

  it('shows only the last forty samples and keeps a 12 ms span', () => {
    const g = graphShape(Array(50).fill(100))!;
    expect(g.points).toHaveLength(40);
    expect(g.points[0].x).toBeCloseTo(554);
    expect(g.points[0].y).toBeCloseTo(6 + (1 - 8 / 12) * 84);
  });
});

describe('endpoint text', () => {
  it.each([
    ['[Peer]\nEndpoint = 1.2.3.4:51820', '1.2.3.4:51820', { host: '1.2.3.4', port: 51820 }],
    ['  endPOINT   =  a.example:0 \nEndpoint = b:1', 'a.example:0', { host: 'a.example', port: 0 }],
    ['Endpoint=[2001:db8::1]:51820', '[2001:db8::1]:51820', { host: '2001:db8::1', port: 51820 }],
    ['Endpoint = host-only', 'host-only', null],
    ['[Interface]\nPrivateKey = x', '—', null],
    ['# Endpoint = 1.2.3.4:5', '—', null],
  ])('%j', (conf, text, parsed) => {
    expect(endpointText(conf)).toBe(text);
    expect(parseEndpoint(conf)).toEqual(parsed);
    // the server list shows the same text as the configuration list
    if (parsed && parsed.port) expect(endpointPlace(parsed)).toBe(text);
  });
});

describe('game search', () => {
  const games = demoCatalogue();
  const found = (q: string) => games.filter((g) => matchesQuery(g, q)).map((g) => g.slug);
  it.each([
    ['استیم', ['steam']],
    ['دیسکورد', ['discord']],
    ['كانتر', ['cs2']], // Arabic kaf
    ['دوتا ۲', ['dota2']],
    ['دوتا2', ['dota2']],
    ['fc ۲۵', ['fc25']],
    ['جی‌تی‌ای', ['gta5']],
    ['  Disc ', ['discord']],
    ['steamwebhelper', ['cs2', 'dota2', 'pubg', 'apex', 'rust', 'steam']],
    ['', games.map((g) => g.slug)],
    ['هیچ', []],
    // punctuation, spacing and case do not count; other names find their games
    ['counter strike', ['cs2']],
    ['COUNTER-STRIKE', ['cs2']],
    ['battle net', ['cod', 'battle-net']], // Call of Duty runs through Battle.net.exe
    ['strike', ['cs2']],
    ['warzone', ['cod']],
    ['gta v', ['gta5']],
    ['fifa', ['fc25']],
    // programs only by their whole names: not "ea" inside "steam.exe" or "League"
    ['ea', ['fc25', 'ea-app']],
    ['eadesktop.exe', ['apex', 'fc25', 'ea-app']],
    ['lunar client', ['minecraft']],
  ])('%j', (q, want) => expect(found(q)).toEqual(want));

  it('has Persian names for every catalogue entry', () => {
    for (const g of games) expect(ALIASES[g.slug]?.length, g.slug).toBeGreaterThan(0);
  });
});

describe('next steps after a failed connect', () => {
  const srv = (id: number, obfuscated = false): Server => ({ id, name: `S${id}`, location: '', country: 'DE', endpointHost: `h${id}`, obfuscated });
  const plain = srv(1);
  it.each([
    ['a server that did not answer, failover off', 'برقراری اتصال در زمان مقرر کامل نشد؛ دوباره تلاش کنید.', plain, [plain, srv(2), srv(3, true)], false, ['other', 'obfuscated', 'failover']],
    ['failover already on, no obfuscated server', 'برقراری اتصال ناموفق بود؛ دوباره تلاش کنید.', plain, [plain, srv(2)], true, ['other']],
    ['already on an obfuscated server', 'موتور اتصال مسیر را برقرار نکرد.', srv(3, true), [plain, srv(3, true)], null, ['other']],
    ['the only server', 'برقراری اتصال ناموفق بود؛ دوباره تلاش کنید.', plain, [plain], false, []],
    ['the engine setup failed', 'نصب انجام نشد — برای نصب موتور اتصال، تأیید دسترسی ویندوز لازم است.', plain, [plain, srv(2)], false, ['repair']],
    ['the engine client would not start', 'اجرای موتور اتصال ناموفق بود: not found', plain, [plain, srv(2)], false, ['repair']],
    ['a list with a line break', 'فهرست برنامه‌ها نویسهٔ کنترلی یا شکست خط دارد؛ اتصال انجام نشد.', plain, [plain, srv(2)], false, []],
  ] as const)('%s', (_name, failure, server, servers, failover, want) => {
    expect(nextSteps(failure, server, servers, failover)).toEqual(want);
  });
});

describe('names cut for the dock', () => {
  // Cut in the name's own order, so a mixed name keeps its start and loses only its end.
  it.each([
    ['longer than the room', 'Arc Raiders', 10, 'Arc Raide…'],
    ['fits', 'بازی من', 26, 'بازی من'],
    ['mixed, Latin first', 'Arc Raiders — نسخهٔ آزمایشی دوستان', 20, 'Arc Raiders — نسخهٔ…'],
    ['mixed, Persian first', 'بازی Path of Exile 2 با دوستان', 20, 'بازی Path of Exile…'],
    ['no space left before the mark', 'Counter-Strike 2   دوستان', 18, 'Counter-Strike 2…'],
    ['whole emoji, never half of one', '🎮🎮🎮🎮 بازی', 4, '🎮🎮🎮…'],
  ])('%s', (_n, name, max, want) => {
    expect(clipName(name, max)).toBe(want);
  });
});
