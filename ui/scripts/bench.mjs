// Prints the page's figures: built sizes (gzip) and the time from navigation to the games
// screen in headless Chromium, demo mode. Targets are printed beside the figures, not enforced.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from './chromium.mjs';
import { serve } from './serve.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'dist');
if (!existsSync(join(dist, 'index.html'))) {
  console.error('ui/dist is missing: run `npm run build` first');
  process.exit(1);
}

const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
const gz = (file) => gzipSync(readFileSync(file), { level: 9 }).length;
const assets = readdirSync(join(dist, 'assets'));
const pick = (ext) => assets.filter((f) => f.endsWith(ext)).map((f) => join(dist, 'assets', f));
const sum = (files, f) => files.reduce((a, x) => a + f(x), 0);
const raw = (file) => readFileSync(file).length;

const js = pick('.js');
const css = pick('.css');
const font = pick('.woff2');
const covers = readdirSync(join(dist, 'covers')).map((f) => join(dist, 'covers', f));
const html = [join(dist, 'index.html')];
const rows = [
  ['script', js, 60 * 1024],
  ['style sheet', css, 15 * 1024],
  ['font (woff2)', font],
  ['index.html', html],
  [`covers (${covers.length})`, covers],
];
console.log('Built sizes (gzip -9; raw in brackets)');
let total = 0;
for (const [name, files, target] of rows) {
  const g = sum(files, gz);
  total += g;
  const verdict = target ? `  target ≤ ${kb(target)}: ${g <= target ? 'met' : 'MISSED'}` : '';
  console.log(`  ${name.padEnd(14)} ${kb(g).padStart(9)}  [${kb(sum(files, raw))}]${verdict}`);
}
console.log(`  ${'total page'.padEnd(14)} ${kb(total).padStart(9)}`);

// The demo's own imitated waits before the games screen: checkBackend (250 ms).
const DEMO_WAITS_MS = 250;
const RUNS = 10;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const server = await serve(dist);
const { context, close } = await launch();
async function timeToGames(query) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await context.newPage();
    // Stamped by the page itself the moment the first game card is in the document.
    await page.addInitScript(() => {
      const seen = new MutationObserver(() => {
        if (document.querySelector('main[data-screen="games"] .card')) {
          window.__gamesAt = performance.now();
          seen.disconnect();
        }
      });
      seen.observe(document, { subtree: true, childList: true, attributes: true });
    });
    await page.goto(`${server.url}${query}`, { waitUntil: 'commit' });
    await page.waitForFunction(() => window.__gamesAt, null, { timeout: 15000 });
    times.push(await page.evaluate(() => window.__gamesAt));
    await page.close();
  }
  return times;
}
try {
  await timeToGames(''); // warm the browser's own caches once
  const product = await timeToGames('');
  const pageOnly = await timeToGames('?demo-speed=1000');
  console.log(`\nNavigation to the "games" screen, headless Chromium, demo mode, median of ${RUNS}`);
  console.log(`  as shipped:              ${median(product).toFixed(0)} ms  (includes the demo's own waits: ${DEMO_WAITS_MS} ms)`);
  console.log(`  page alone (waits ÷1000): ${median(pageOnly).toFixed(0)} ms`);
  console.log(`  runs as shipped: ${product.map((t) => t.toFixed(0)).join(', ')}`);
} finally {
  await close();
  await server.close();
}
