import type { Server } from '../backend/types';

export type PingResult = { status: 'testing' } | { status: 'ok'; ms: number } | { status: 'fail' };
export type Pings = Record<number, PingResult>;

function key(p: PingResult | undefined): number {
  if (!p || p.status === 'testing') return 50000;
  return p.status === 'ok' ? p.ms : 100000;
}

/** Fastest first; unmeasured between answering and silent ones; ties keep list order. */
export function orderServers(servers: readonly Server[], pings: Pings): Server[] {
  return servers
    .map((s, i) => ({ s, i, k: key(pings[s.id]) }))
    .sort((a, b) => a.k - b.k || a.i - b.i)
    .map((x) => x.s);
}

export function recommendedId(servers: readonly Server[], pings: Pings): number | null {
  return orderServers(servers, pings).find((s) => pings[s.id]?.status === 'ok')?.id ?? null;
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
  return answers.length ? { status: 'ok', ms: Math.min(...answers) } : { status: 'fail' };
}
