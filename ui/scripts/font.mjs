// Cuts the Vazirmatn variable font down to the Latin and Persian characters the page can show.
// The variation axis and the shaping features stay; the rest of the Arabic script goes.
import subsetFont from 'subset-font';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
export const FONT_SOURCE = join(root, 'node_modules/vazirmatn/fonts/webfonts/Vazirmatn[wght].woff2');
export const FONT_DIR = join(root, 'node_modules/.velkor-font');
export const FONT_FILE = join(FONT_DIR, 'Vazirmatn.woff2');

const RANGES = [
  [0x20, 0x7e], [0xa0, 0xff], // Latin
  [0x60c, 0x60c], [0x61b, 0x61b], [0x61f, 0x61f], [0x621, 0x655], [0x660, 0x66c], [0x670, 0x670], // Arabic letters, marks, ٪
  [0x67e, 0x67e], [0x686, 0x686], [0x698, 0x698], [0x6a9, 0x6a9], [0x6af, 0x6af], [0x6c0, 0x6c0], [0x6cc, 0x6cc], // Persian letters
  [0x6f0, 0x6f9], // Persian digits
  [0x200c, 0x200f], [0x2010, 0x2027], [0x2190, 0x2193], [0x2212, 0x2212], // joiners, dashes, ellipsis, arrows, minus
];

export async function buildFont() {
  if (existsSync(FONT_FILE) && statSync(FONT_FILE).mtimeMs >= statSync(FONT_SOURCE).mtimeMs) return FONT_FILE;
  let text = '';
  for (const [a, b] of RANGES) for (let c = a; c <= b; c++) text += String.fromCodePoint(c);
  const out = await subsetFont(readFileSync(FONT_SOURCE), text, { targetFormat: 'woff2' });
  mkdirSync(FONT_DIR, { recursive: true });
  writeFileSync(FONT_FILE, out);
  return FONT_FILE;
}

if (import.meta.url === `file://${process.argv[1]}`) console.log(await buildFont());
