import type { Server } from '../backend/types';

/** What a player can try after a connect failed, beyond trying the same again. */
export type NextStep = 'repair' | 'other' | 'obfuscated' | 'failover';

export const NEXT_STEP_TEXT: Record<NextStep, string> = {
  repair: 'تعمیر موتور اتصال',
  other: 'انتخاب سرور دیگر',
  obfuscated: 'اتصال با سرور مبهم‌سازی‌شده',
  failover: 'اتصال با سرور جایگزین خودکار',
};

// The engine's own failures: its setup (download, check, install) or starting its client.
const ENGINE = /نصب|دانلود|اجرای موتور اتصال/;
// Lists the page or the core refused before anything was tried: the same list fails again.
const REFUSED_INPUT = /نویسهٔ کنترلی/;

/**
 * From the core's sentence and what the player has: an engine fault is repaired; a server
 * that did not answer is swapped for another, an obfuscated one (where the network filters
 * plain WireGuard) or the automatic next-best (when that is off: failoverOn false).
 */
export function nextSteps(failure: string, server: Server, servers: readonly Server[], failoverOn: boolean | null): NextStep[] {
  if (REFUSED_INPUT.test(failure)) return [];
  if (ENGINE.test(failure)) return ['repair'];
  const others = servers.filter((s) => s.id !== server.id);
  if (!others.length) return [];
  const steps: NextStep[] = ['other'];
  if (!server.obfuscated && others.some((s) => s.obfuscated)) steps.push('obfuscated');
  if (failoverOn === false) steps.push('failover');
  return steps;
}
