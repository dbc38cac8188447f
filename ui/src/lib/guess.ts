import { COUNTRIES } from './countries';
import { endpointValue, parseEndpoint } from './endpoint';

/** Cities and English country names players put in file and host names, by country code. */
const PLACES: Record<string, string[]> = {
  DE: ['germany', 'frankfurt', 'fra', 'berlin', 'munich', 'dusseldorf', 'nuremberg', 'falkenstein'],
  NL: ['netherlands', 'holland', 'amsterdam', 'ams', 'rotterdam'],
  TR: ['turkey', 'turkiye', 'istanbul', 'ist', 'ankara'],
  AE: ['uae', 'emirates', 'dubai', 'dxb'],
  FR: ['france', 'paris', 'par', 'marseille'],
  FI: ['finland', 'helsinki', 'hel'],
  GB: ['uk', 'britain', 'england', 'london', 'lon', 'manchester'],
  US: ['usa', 'america', 'newyork', 'nyc', 'losangeles', 'chicago', 'dallas', 'miami'],
  SE: ['sweden', 'stockholm', 'sto'],
  NO: ['norway', 'oslo'],
  DK: ['denmark', 'copenhagen'],
  PL: ['poland', 'warsaw', 'waw'],
  RO: ['romania', 'bucharest'],
  IT: ['italy', 'milan', 'rome'],
  IE: ['ireland', 'dublin'],
  BE: ['belgium', 'brussels'],
  HU: ['hungary', 'budapest'],
  BG: ['bulgaria', 'sofia'],
  EE: ['estonia', 'tallinn'],
  LT: ['lithuania', 'vilnius'],
  UA: ['ukraine', 'kyiv', 'kiev'],
  RU: ['russia', 'moscow', 'msk'],
  AM: ['armenia', 'yerevan'],
  AZ: ['azerbaijan', 'baku'],
  GE: ['georgia', 'tbilisi'],
  QA: ['qatar', 'doha'],
  KW: ['kuwait'],
  SA: ['saudi', 'riyadh', 'jeddah'],
  IN: ['india', 'mumbai', 'delhi'],
  SG: ['singapore'],
  JP: ['japan', 'tokyo'],
  ID: ['indonesia', 'jakarta'],
  BR: ['brazil', 'saopaulo'],
  CA: ['canada', 'toronto', 'montreal', 'vancouver'],
  IR: ['iran', 'tehran'],
};

const CODES = new Set(COUNTRIES.map(([c]) => c));

function fromWords(text: string, twoLetterCodes: boolean): string | null {
  const lower = text.toLowerCase();
  // Persian country names as the list writes them.
  for (const [code, fa] of COUNTRIES) if (text.includes(fa)) return code;
  const words = lower.split(/[^a-z0-9]+/).filter(Boolean);
  for (const [code, names] of Object.entries(PLACES)) if (words.some((w) => names.includes(w.replace(/\d+$/, '')))) return code;
  if (twoLetterCodes)
    for (const w of words) {
      const c = w.replace(/\d+$/, '').toUpperCase();
      if (c.length === 2 && CODES.has(c)) return c;
    }
  return null;
}

/**
 * A configuration's country from its file name ("de-fra", "Amsterdam 2"), else from its
 * endpoint's host name ("fra1.example.net", "vpn.example.de"); null when neither says.
 */
export function guessCountry(fileName: string, conf: string): string | null {
  const byName = fromWords(fileName, true);
  if (byName) return byName;
  const host = parseEndpoint(conf)?.host ?? '';
  if (!host || /^[\d.]+$/.test(host) || host.includes(':')) return null;
  const labels = host.toLowerCase().split('.');
  // Two-letter labels only as the last one (a country's own domain), never "vpn.io"-like guesses on the rest.
  const tld = labels[labels.length - 1].toUpperCase();
  return fromWords(labels.slice(0, -1).join(' '), false) ?? (CODES.has(tld) && tld !== 'IO' ? tld : null);
}

/** The server a configuration reaches: its endpoint and the server's public key; null without both. */
export function serverKey(conf: string): string | null {
  const ep = endpointValue(conf);
  let key: string | null = null;
  let inPeer = false;
  for (const line of conf.split(/\r?\n/)) {
    const t = line.trim();
    if (/^\[.*\]$/.test(t)) inPeer = t.toLowerCase() === '[peer]';
    const m = /^publickey\s*=\s*(\S+)/i.exec(t);
    if (inPeer && m) key = m[1];
  }
  return ep && key ? `${ep.toLowerCase()}|${key}` : null;
}
