import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, extname } from 'node:path';
const root = new URL('./dist/', import.meta.url).pathname;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml' };
const srv = createServer(async (req, res) => {
  let p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  if (p.endsWith('/')) p += 'index.html';
  try { const b = await readFile(join(root, p)); res.writeHead(200, { 'content-type': types[extname(p)] ?? 'application/octet-stream' }); res.end(b); }
  catch { res.writeHead(404); res.end(); }
}).listen(0, '127.0.0.1');
await new Promise((r) => srv.once('listening', r));
const url = `http://127.0.0.1:${srv.address().port}/?demo-speed=20`;
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
for (const [w, h] of [[1280, 800], [880, 600]]) {
  const page = await browser.newPage({ viewport: { width: w, height: h } });
  await page.goto(url);
  await page.waitForSelector('main[data-screen="games"]');
  await page.getByText('بدون بازی', { exact: true }).click();
  await page.screenshot({ path: `/tmp/wt35-shots/games-apps-only-${w}.png` });
  await page.getByText('Counter-Strike 2').click();
  await page.getByRole('button', { name: /ادامه به انتخاب سرور/ }).click();
  await page.waitForSelector('main[data-screen="servers"]');
  await page.locator('.server-row').first().click();
  await page.waitForSelector('main[data-screen="connection"]');
  await page.getByLabel('اتصال', { exact: true }).click();
  await page.waitForSelector('.st-connected', { timeout: 20000 });
  await page.getByTitle('تغییر بازی یا برنامه‌ها').first().click();
  await page.waitForSelector('main[data-screen="games"]');
  await page.getByText('Dota 2').click();
  await page.getByText('Discord').click();
  await page.screenshot({ path: `/tmp/wt35-shots/games-pending-${w}.png` });
  await page.getByTitle('بازگشت به صفحه اتصال').click();
  await page.waitForSelector('.pending-line');
  await page.waitForTimeout(400);
  await page.screenshot({ path: `/tmp/wt35-shots/connection-pending-${w}.png` });
  await page.getByRole('button', { name: 'اعمال با اتصال دوباره' }).click();
  await page.waitForSelector('.st-connected', { timeout: 20000 });
  await page.waitForTimeout(300);
  await page.screenshot({ path: `/tmp/wt35-shots/connection-applied-${w}.png` });
  await page.close();
}
await browser.close();
srv.close();
