import type { Game } from '../backend/types';

export type Selection =
  | { kind: 'game'; game: Game }
  | { kind: 'custom'; name: string; exes: string[] };

/** Trimmed, without empties, and without later items that repeat an earlier one in any letter case. */
export function cleanList(items: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of items) {
    const item = raw.trim();
    const key = item.toLowerCase();
    if (!item || seen.has(key)) continue;
    seen.add(key);
    out.push(item);
  }
  return out;
}

export const splitList = (text: string | null | undefined): string[] => cleanList((text ?? '').split(','));
export const joinList = (items: readonly string[]): string => cleanList(items).join(', ');

export function programList(entry: Game, isWindows: boolean): string {
  if (isWindows) return entry.exeWindows;
  return entry.exeLinux.trim() ? entry.exeLinux : entry.exeWindows;
}

/** What a tunnel carries: a game or a custom program (or neither), and companion apps. */
export interface Route {
  selection: Selection | null;
  apps: Game[];
}

/** The same programs and domains, in any order of picking. */
export function sameRoute(a: Route, b: Route, isWindows: boolean): boolean {
  const key = (r: Route) =>
    [gameAppsText(r.selection, r.apps, isWindows), routeDomainsText(r.selection, r.apps)]
      .map((t) => splitList(t).map((x) => x.toLowerCase()).sort().join(','))
      .join('|');
  return key(a) === key(b);
}

export function displayName(sel: Selection): string {
  return sel.kind === 'game' ? sel.game.name : sel.name;
}

export function shortName(name: string): string {
  return name.replace(/\.[A-Za-z0-9]{1,5}$/, '');
}

/**
 * A name cut in its own (logical) order, "…" at its end. A mixed Persian and Latin name cut
 * by the box instead loses whatever the direction change put at the box's edge: its middle.
 */
export function clipName(name: string, max: number): string {
  const chars = [...name];
  return chars.length <= max ? name : `${chars.slice(0, max - 1).join('').trimEnd()}…`;
}

export const isFolderPath = (entry: string) => /[\\/]/.test(entry);

/** Last component of a path written with either kind of slash. */
export const baseName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

export function gameAppsText(sel: Selection | null, apps: readonly Game[], isWindows: boolean): string {
  const main = !sel ? [] : sel.kind === 'custom' ? sel.exes : splitList(programList(sel.game, isWindows));
  return joinList([...main, ...apps.flatMap((a) => splitList(programList(a, isWindows)))]);
}

export function routeDomainsText(sel: Selection | null, apps: readonly Game[]): string {
  const main = sel?.kind === 'game' ? splitList(sel.game.routeDomains) : [];
  return joinList([...main, ...apps.flatMap((a) => splitList(a.routeDomains))]);
}

/** Persian digits become ASCII; everything else that is not an ASCII digit goes. */
export function normaliseDigits(text: string): string {
  return text.replace(/[۰-۹]/g, (d) => String(d.charCodeAt(0) - 0x06f0)).replace(/[^0-9]/g, '');
}

