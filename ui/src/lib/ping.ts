import type { Server } from '../backend/types';

/** An answer, or a probe under way (with the figure it will replace, if any). `at`: when it was measured. */
export type Measured = { status: 'ok'; ms: number; at?: number } | { status: 'fail'; at?: number };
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

function key(p: PingResult | undefined): number {
  const m = latest(p);
  if (!m) return 50000;
  return m.status === 'ok' ? m.ms : 100000;
}

/** Fastest first; unmeasured between answering and silent ones; ties keep list order. */
export function orderServers(servers: readonly Server[], pings: Pings): Server[] {
  return servers
    .map((s, i) => ({ s, i, k: key(pings[s.id]) }))
    .sort((a, b) => a.k - b.k || a.i - b.i)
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

/** Two probes one after the other; the better answer wins, silence from both is a failure. */
export async function probeTwice(ping: (host: string) => Promise<number>, host: string): Promise<PingResult> {
  const answers: number[] = [];
  for (let i = 0; i < 2; i++) {
    try {
      answers.push(await ping(host));
    } catch {
      /* an unanswered probe */
    }
  }
  const at = Date.now();
  return answers.length ? { status: 'ok', ms: Math.min(...answers), at } : { status: 'fail', at };
}
