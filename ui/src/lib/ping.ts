import type { ProbeFigures, Server } from '../backend/types';

/** An answer, or a probe under way (with the figure it will replace, if any). `at`: when it was measured. */
export type Measured =
  | { status: 'ok'; ms: number; jitter?: number; loss?: number; at?: number }
  | { status: 'fail'; at?: number };
export type PingResult = { status: 'testing'; prev?: Measured } | Measured;
export type Pings = Record<number, PingResult>;

/** A figure older than this is measured again when the server list opens. */
export const PING_FRESH_MS = 60000;

/** The latest figure known for a server: while it is measured again, the one before. */
export function latest(p: PingResult | undefined): Measured | undefined {
  return p?.status === 'testing' ? p.prev : p;
}

export function isStale(p: PingResult | undefined, now: number): boolean {
  if (p?.status === 'testing') return false;
  return !p || p.at == null || now - p.at > PING_FRESH_MS;
}

/** Figures kept per server while the program runs (medians, oldest first). */
export const HISTORY_LENGTH = 20;
export type History = Record<number, number[]>;

export function withHistory(history: History, id: number, ms: number): History {
  return { ...history, [id]: [...(history[id] ?? []), ms].slice(-HISTORY_LENGTH) };
}

/** median + 2 × jitter: a steady server beats a slightly nearer one that wavers. */
export function score(p: { ms: number; jitter?: number }): number {
  return p.ms + 2 * (p.jitter ?? 0);
}

/** Without loss by score, then with loss (less first, then score), unmeasured, silent. */
function key(p: PingResult | undefined): [number, number, number] {
  const m = latest(p);
  if (!m) return [2, 0, 0];
  if (m.status === 'fail') return [3, 0, 0];
  return (m.loss ?? 0) > 0 ? [1, m.loss ?? 0, score(m)] : [0, score(m), 0];
}

function compare(a: [number, number, number], b: [number, number, number]): number {
  return a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
}

/** Best first; unmeasured between answering and silent ones; ties keep list order. */
export function orderServers(servers: readonly Server[], pings: Pings): Server[] {
  return servers
    .map((s, i) => ({ s, i, k: key(pings[s.id]) }))
    .sort((a, b) => compare(a.k, b.k) || a.i - b.i)
    .map((x) => x.s);
}

export function recommendedId(servers: readonly Server[], pings: Pings): number | null {
  return orderServers(servers, pings).find((s) => latest(pings[s.id])?.status === 'ok')?.id ?? null;
}

/** The servers in a drawn order (ids), those not in it after them in list order. */
export function inOrder(servers: readonly Server[], order: readonly number[]): Server[] {
  const at = new Map(order.map((id, i) => [id, i]));
  return servers
    .map((s, i) => ({ s, k: at.get(s.id) ?? order.length + i }))
    .sort((a, b) => a.k - b.k)
    .map((x) => x.s);
}

/** The core's figures of a probe's samples: nothing when no echo came back. */
export function probeFigures(samples: readonly (number | null)[]): ProbeFigures | null {
  const got = samples.filter((s): s is number => s != null).map((s) => Math.max(1, s));
  if (!got.length) return null;
  let change = 0;
  for (let i = 1; i < got.length; i++) change += Math.abs(got[i] - got[i - 1]);
  const jitter = got.length > 1 ? Math.round(change / (got.length - 1)) : 0;
  const sorted = [...got].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  const median = sorted.length % 2 ? sorted[mid] : Math.round((sorted[mid - 1] + sorted[mid]) / 2);
  const loss = Math.round((100 * (samples.length - got.length)) / samples.length);
  return { median, jitter, loss, samples: [...samples] };
}

/** One probe of several echoes as a ping result; a probe with no reply is a failure. */
export async function probeResult(probe: (host: string) => Promise<ProbeFigures>, host: string): Promise<PingResult> {
  try {
    const f = await probe(host);
    return { status: 'ok', ms: f.median, jitter: f.jitter, loss: f.loss, at: Date.now() };
  } catch {
    return { status: 'fail', at: Date.now() };
  }
}
