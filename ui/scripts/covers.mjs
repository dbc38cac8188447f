// Renders the page's own cover artwork (name over a per-entry gradient) to JPEG files
// under public/covers, at two sizes: the full one for high-density screens and a small
// one (public/covers/small) for ordinary ones, which decodes to a third of the memory.
// Run by hand when the catalogue changes; the output is committed.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { launch } from './chromium.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const src = readFileSync(join(root, 'src/backend/catalogue.ts'), 'utf8');
const rows = [...src.matchAll(/^\s*\['([a-z0-9-]+)', '([^']+)', '(game|app)'/gm)].map((m) => ({ slug: m[1], name: m[2], kind: m[3] }));
if (rows.length !== 23) throw new Error(`expected 23 catalogue rows, found ${rows.length}`);
rows.push({ slug: 'default', name: 'Velkor', kind: 'default' });

const font = readFileSync(join(root, 'node_modules/vazirmatn/fonts/webfonts/Vazirmatn[wght].woff2')).toString('base64');
const W = 300, H = 210;
const SMALL = 0.6; // 180x126: a card's picture is at most about 180 CSS pixels wide

function art({ slug, name, kind }, i, scale = 1) {
  const hue = (i * 137.508 + 190) % 360;
  const a = `hsl(${hue} 70% 42%)`, b = `hsl(${(hue + 48) % 360} 72% 18%)`, c = `hsl(${(hue + 200) % 360} 80% 62%)`;
  const seed = [...slug].reduce((s, ch) => (s * 31 + ch.charCodeAt(0)) >>> 0, 7);
  const rnd = (k) => ((Math.sin(seed + k * 12.9898) * 43758.5453) % 1 + 1) % 1;
  const shapes = Array.from({ length: 5 }, (_, k) =>
    `<circle cx="${(rnd(k) * W).toFixed(0)}" cy="${(rnd(k + 9) * H * 0.8).toFixed(0)}" r="${(30 + rnd(k + 3) * 90).toFixed(0)}" fill="${k % 2 ? c : '#fff'}" opacity="${(0.05 + rnd(k + 5) * 0.1).toFixed(2)}"/>`,
  ).join('');
  const lines = Array.from({ length: 7 }, (_, k) => `<line x1="${-60 + k * 60}" y1="${H}" x2="${60 + k * 60}" y2="0" stroke="#fff" stroke-opacity="0.05" stroke-width="14"/>`).join('');
  const size = name.length > 16 ? 25 : name.length > 11 ? 29 : 34;
  const label = kind === 'app' ? 'برنامه' : kind === 'game' ? 'بازی' : '';
  const title = kind === 'default' ? '' : name;
  const mark = kind === 'default'
    ? `<g transform="translate(${W / 2 - 40} ${H / 2 - 48}) scale(1.25)"><rect x="1.25" y="1.25" width="61.5" height="61.5" rx="16" fill="#0b0f1a" stroke="#22d3ee" stroke-width="2.5"/><polyline points="12,36 22,36 27,20 35,46 40,30 52,30" fill="none" stroke="#22d3ee" stroke-width="4.5" stroke-linecap="round" stroke-linejoin="round"/><circle cx="52" cy="30" r="4" fill="#22d3ee"/></g>`
    : '';
  return `<!doctype html><html><head><style>
    @font-face{font-family:V;src:url(data:font/woff2;base64,${font}) format('woff2');font-weight:100 900}
    html,body{margin:0;background:#000}</style></head><body>
    <svg xmlns="http://www.w3.org/2000/svg" width="${W * scale}" height="${H * scale}" viewBox="0 0 ${W} ${H}">
      <defs>
        <linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${a}"/><stop offset="1" stop-color="${b}"/></linearGradient>
        <linearGradient id="s" x1="0" y1="0" x2="0" y2="1"><stop offset="0.35" stop-color="#000" stop-opacity="0"/><stop offset="1" stop-color="#000" stop-opacity="0.6"/></linearGradient>
      </defs>
      <rect width="${W}" height="${H}" fill="url(#g)"/>${shapes}${lines}
      <rect width="${W}" height="${H}" fill="url(#s)"/>${mark}
      ${label ? `<text x="${W - 16}" y="28" text-anchor="end" font-family="V" font-weight="700" font-size="13" fill="#fff" fill-opacity="0.75">${label}</text>` : ''}
      <text x="18" y="${H - 22}" font-family="V" font-weight="850" font-size="${size}" fill="#fff" style="paint-order:stroke" stroke="#000" stroke-opacity="0.15" stroke-width="2">${title.replace(/&/g, '&amp;')}</text>
    </svg></body></html>`;
}

const out = join(root, 'public/covers');
mkdirSync(out, { recursive: true });
const { context, close } = await launch();
try {
  const page = await context.newPage();
  for (const [dir, scale] of [[out, 1], [join(out, 'small'), SMALL]]) {
    mkdirSync(dir, { recursive: true });
    const width = Math.round(W * scale), height = Math.round(H * scale);
    await page.setViewportSize({ width, height });
    for (const [i, row] of rows.entries()) {
      await page.setContent(art(row, i, scale));
      await page.evaluate(() => document.fonts.ready);
      writeFileSync(join(dir, `${row.slug}.jpg`), await page.screenshot({ type: 'jpeg', quality: 80, clip: { x: 0, y: 0, width, height } }));
    }
  }
  console.log(`${rows.length} covers written to public/covers and public/covers/small`);
} finally {
  await close();
}
