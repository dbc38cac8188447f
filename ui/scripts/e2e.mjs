// Browser tests: the built page in Debian's Chromium, demo mode, served on loopback.
import { existsSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { launch } from './chromium.mjs';
import { serve } from './serve.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'dist');
const shots = join(root, 'test-results');
if (!existsSync(join(dist, 'index.html'))) {
  console.error('ui/dist is missing: run `npm run build` first');
  process.exit(1);
}
mkdirSync(shots, { recursive: true });

// Only the test knob shortens the demo's imitated waits.
const FAST = 'demo-speed=3';
const only = process.argv[2];

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

function guard(page, origin) {
  const outside = [];
  page.on('request', (r) => {
    const u = r.url();
    if (!u.startsWith(origin) && !u.startsWith('data:') && !u.startsWith(`file://${dist}/`)) outside.push(u);
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  return () => {
    assert.deepEqual(outside, [], 'the page made requests off loopback');
    assert.deepEqual(errors, [], 'the page threw');
  };
}

const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`) });
const screen = (page, name) => page.waitForSelector(`main[data-screen="${name}"]`, { timeout: 10000 });
const text = async (loc) => (await loc.innerText()).trim();

// Records every percent and title the setup dialog shows, however briefly.
async function watchSetup(page) {
  await page.evaluate(() => {
    const seen = (window.__seen = { percents: [], titles: [] });
    new MutationObserver(() => {
      const d = document.querySelector('.dialog.centred');
      if (!d) return;
      const t = d.querySelector('h2')?.textContent;
      const p = d.querySelector('.percent')?.textContent;
      if (t && seen.titles.at(-1) !== t) seen.titles.push(t);
      if (p && seen.percents.at(-1) !== p) seen.percents.push(p);
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

test('first run: game and Discord, measured servers, engine setup, connect and disconnect', async ({ page, url }) => {
  await page.goto(`${url}?${FAST}`);
  await screen(page, 'games');
  assert.equal(await page.title(), 'Velkor');
  assert.equal(await page.getAttribute('html', 'dir'), 'rtl');
  assert.equal(await page.getAttribute('html', 'lang'), 'fa');
  await page.locator('.card', { hasText: 'Counter-Strike 2' }).click();
  await page.locator('.card', { hasText: 'Discord' }).click();
  assert.equal(await page.locator('.card[aria-pressed="true"]').count(), 3); // cs2, Battle.net from the stored settings, Discord
  assert.match(await text(page.locator('.dock-apps')), /Battle\.net، Discord/);
  await page.waitForTimeout(400);
  await shot(page, '01-games');

  await page.getByRole('button', { name: /ادامه به انتخاب سرور/ }).click();
  await screen(page, 'servers');
  await page.waitForFunction(() => !document.querySelector('.pill.testing'), null, { timeout: 10000 });
  const rows = page.locator('.server-row');
  assert.equal(await rows.count(), 6);
  assert.match(await text(rows.nth(0)), /پیشنهادی/);
  assert.match(await text(rows.nth(0).locator('.pill')), /[۰-۹]+\s*ms/);
  assert.match(await text(rows.nth(5)), /هلسینکی/);
  assert.equal(await text(rows.nth(5).locator('.pill')), '—');
  await shot(page, '02-servers');

  await rows.nth(0).click();
  await screen(page, 'connection');
  await page.waitForSelector('.figure .num');
  await watchSetup(page);
  await page.getByRole('button', { name: 'اتصال', exact: true }).click();
  await page.waitForSelector('.dialog.centred .percent');
  await shot(page, '03-engine-setup');
  await page.waitForSelector('.status-title.st-connected', { timeout: 15000 });
  const seen = await page.evaluate(() => window.__seen);
  assert.equal(seen.percents[0], '۰٪');
  assert.ok(seen.percents.includes('۱۰۰٪'), seen.percents.join(' '));
  for (const t of ['دانلود موتور اتصال', 'بررسی امنیتی فایل', 'نصب خودکار', 'آماده شد']) assert.ok(seen.titles.includes(t), t);
  assert.equal(await text(page.locator('.status-title')), 'متصل');
  assert.ok(await page.locator('.live-badge').isVisible());
  const clock = page.locator('.figure').nth(3).locator('.figure-value');
  const t0 = await text(clock);
  assert.match(t0, /^[۰-۹]{2}:[۰-۹]{2}$/);
  await page.waitForFunction((t) => document.querySelectorAll('.figure-value')[3].textContent.trim() !== t, t0, { timeout: 3000 });
  await page.waitForFunction(() => !document.querySelector('.dialog'), null, { timeout: 3000 });
  await page.waitForTimeout(2600);
  await shot(page, '04-connected');

  await page.getByRole('button', { name: 'قطع اتصال' }).click();
  await page.waitForSelector('.toast.bad');
  assert.equal(await text(page.locator('.toast')), 'اتصال قطع شد');
  assert.equal(await text(page.locator('.status-title')), 'آمادهٔ اتصال');
  assert.equal(await page.locator('.live-badge').count(), 0);
  await page.waitForTimeout(300);
  await shot(page, '05-disconnected');
});

test('dev flag: configurations become servers, deleting the connected one disconnects', async ({ page, url }) => {
  await page.goto(`${url}?dev&${FAST}`);
  await screen(page, 'games');
  assert.equal(await page.getByRole('button', { name: 'خروج از حساب' }).count(), 0);
  await page.getByRole('button', { name: /ادامه به انتخاب سرور/ }).click();
  await screen(page, 'servers');
  await page.getByText('هنوز کانفیگی اضافه نشده — برای افزودن کانفیگ وایرگارد کلیک کنید.').click();
  await screen(page, 'configs');
  await page.getByRole('button', { name: 'افزودن کانفیگ' }).click();
  const conf = page.locator('textarea');
  const save = page.getByRole('button', { name: 'ذخیره', exact: true });
  const error = page.locator('.error-box');
  const cases = [
    ['Endpoint = 1.2.3.4:51820', 'کانفیگ بخش [Interface] ندارد'],
    ['[Interface]\nPrivateKey = x\nEndpoint = 1.2.3.4:51820', 'کانفیگ بخش [Peer] ندارد'],
    ['[Interface]\nPrivateKey = x\n[Peer]\nEndpoint = nowhere', 'کانفیگ Endpoint معتبر ندارد'],
    ['[Interface]\nPrivateKey = x\n\n[Peer]\nPublicKey = y\nEndpoint = de-test.velkor.example:51820', 'نام سرور را وارد کنید'],
  ];
  for (const [c, message] of cases) {
    await conf.fill(c);
    await save.click();
    await page.waitForFunction((m) => document.querySelector('.error-box')?.textContent === m, message);
  }
  await shot(page, '06-config-error');
  await page.getByPlaceholder('مثلاً آلمان — فرانکفورت').fill('آلمان — آزمایشی');
  await page.locator('select').selectOption('DE');
  await save.click();
  await page.waitForSelector('.config-row');
  assert.equal(await error.count(), 0);
  assert.match(await text(page.locator('.config-row')), /de-test\.velkor\.example:51820/);
  await shot(page, '07-configs');

  await page.getByRole('button', { name: 'بازگشت' }).click();
  await screen(page, 'servers');
  const row = page.locator('.server-row');
  assert.equal(await row.count(), 1);
  await page.waitForSelector('.server-row .tag.accent');
  await row.click();
  await screen(page, 'connection');
  await page.getByRole('button', { name: 'اتصال', exact: true }).click();
  await page.waitForSelector('.status-title.st-connected', { timeout: 15000 });
  await page.waitForFunction(() => !document.querySelector('.dialog'), null, { timeout: 3000 });

  await page.locator('.step', { hasText: 'سرور' }).click();
  await page.getByRole('button', { name: 'کانفیگ‌ها' }).click();
  await screen(page, 'configs');
  await page.getByRole('button', { name: 'حذف' }).click();
  await page.waitForSelector('.toast.bad');
  assert.equal(await text(page.locator('.toast')), 'اتصال قطع شد');
  await page.getByText('هنوز کانفیگی اضافه نشده — با دکمهٔ «افزودن کانفیگ» شروع کنید.').waitFor();
  assert.equal(await page.locator('.live-badge').count(), 0);
  await page.waitForTimeout(300);
  await shot(page, '08-config-deleted');
});

test('sign out, then sign in by code (Persian digits pasted) and by password', async ({ page, url, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: url });
  await page.goto(`${url}?${FAST}`);
  await screen(page, 'games');
  await page.getByRole('button', { name: 'خروج از حساب' }).click();
  await page.getByRole('dialog', { name: 'خروج از حساب' }).waitFor();
  await page.waitForTimeout(350);
  await shot(page, '09-sign-out');
  await page.getByRole('button', { name: 'خروج', exact: true }).click();
  await screen(page, 'login');
  assert.equal(await page.locator('.steps').count(), 0);
  await page.getByPlaceholder('09123456789').fill(' 09120000000 ');
  await shot(page, '10-login-phone');
  await page.getByRole('button', { name: 'دریافت کد تایید' }).click();
  const boxes = page.locator('.code-box');
  await boxes.first().waitFor();
  await page.waitForFunction(() => document.activeElement?.classList.contains('code-box'));
  await boxes.first().pressSequentially('7');
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelectorAll('.code-box')[1]), true);
  await page.waitForTimeout(300);
  await shot(page, '11-login-code');
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.setData('text/plain', '۱۲۳۴');
    document.querySelectorAll('.code-box')[2].dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  assert.deepEqual(await boxes.evaluateAll((els) => els.map((e) => e.value)), ['1', '2', '3', '4']);
  await screen(page, 'games');

  await page.getByRole('button', { name: 'خروج از حساب' }).click();
  await page.getByRole('button', { name: 'خروج', exact: true }).click();
  await screen(page, 'login');
  await page.getByRole('button', { name: 'ورود با رمز عبور' }).click();
  await page.getByPlaceholder('09123456789').fill('09121111111');
  await page.locator('input[type="password"]').fill('secret-pass');
  await shot(page, '12-login-password');
  await page.getByRole('button', { name: 'ورود', exact: true }).click();
  await screen(page, 'games');
});

test('settings dialog: engine repair, log folder, referral code', async ({ page, url, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: url });
  await page.goto(`${url}?${FAST}`);
  await screen(page, 'games');
  await page.getByRole('button', { name: 'تنظیمات' }).click();
  const dlg = page.getByRole('dialog', { name: 'تنظیمات' });
  await dlg.getByText('نیازمند تعمیر — نسخهٔ فعلی: not installed').waitFor();
  await dlg.getByText('مرورگر — گزارش‌ها در کنسول توسعه‌دهنده ثبت می‌شوند').waitFor();
  assert.equal(await text(dlg.locator('.referral')), 'VKDEMO123');
  assert.match(await text(dlg.locator('.setting-note')), /^2 دعوت ثبت‌شده — با خرید دوستتان، 30 روز پلن plus هدیه می‌گیرید\.$/);
  await dlg.getByRole('button', { name: 'کپی کد دعوت' }).click();
  await dlg.getByRole('button', { name: 'کد دعوت کپی شد' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'VKDEMO123');
  await shot(page, '13-settings');
  await dlg.getByRole('button', { name: 'آماده‌سازی / تعمیر' }).click();
  await page.waitForSelector('.dialog.centred');
  assert.equal(await page.getByRole('dialog', { name: 'تنظیمات' }).count(), 0);
  // the finished dialog closes by itself after 1.2 s
  await page.getByRole('heading', { name: 'آماده شد' }).waitFor({ timeout: 15000 });
  await page.waitForFunction(() => !document.querySelector('.dialog'), null, { timeout: 5000 });
  await page.getByRole('button', { name: 'تنظیمات' }).click();
  await page.getByText('3.4.8.1').waitFor();
  await page.getByRole('dialog', { name: 'تنظیمات' }).getByRole('button', { name: 'بستن' }).last().click();
  assert.equal(await page.locator('.dialog').count(), 0);
});

test('custom game from the demo picker, shown with the default cover', async ({ page, url }) => {
  await page.goto(`${url}?${FAST}`);
  await screen(page, 'games');
  await page.getByTitle('انتخاب فایل اجرایی یا پوشهٔ دلخواه').click();
  const dlg = page.getByRole('dialog', { name: 'بازی دلخواه' });
  await dlg.getByRole('button', { name: 'افزودن فایل اجرایی' }).click();
  await dlg.getByRole('button', { name: 'افزودن پوشه' }).click();
  await dlg.getByRole('button', { name: 'افزودن فایل اجرایی' }).click();
  assert.deepEqual(await dlg.locator('.exe-text').allInnerTexts(), ['MyGame.exe', 'C:\\Games\\MyGame']);
  assert.equal(await dlg.getByPlaceholder('مثلاً ARC Raiders').inputValue(), 'MyGame');
  await shot(page, '16-custom-game');
  await dlg.getByRole('button', { name: 'ذخیره' }).click();
  assert.equal(await text(page.locator('.dock-main')), 'MyGame');
  assert.equal(await text(page.locator('.card.custom .card-sub')), 'ویرایش انتخاب');
  await page.getByRole('button', { name: /ادامه به انتخاب سرور/ }).click();
  await screen(page, 'servers');
  const cover = page.locator('.chip img').first();
  await page.waitForFunction(() => document.querySelector('.chip img')?.getAttribute('src') === './covers/default.jpg');
  assert.equal(await cover.getAttribute('title'), 'MyGame');
});

test('narrow window: stacked dock, full-width search', async ({ page, url }) => {
  await page.setViewportSize({ width: 620, height: 660 });
  await page.goto(`${url}?${FAST}`);
  await screen(page, 'games');
  const dock = await page.locator('.dock').evaluate((e) => getComputedStyle(e).flexDirection);
  assert.equal(dock, 'column');
  const search = await page.locator('.search').boundingBox();
  const head = await page.locator('.page-head').boundingBox();
  assert.ok(Math.abs(search.width - head.width) < 2, `search ${search.width} vs ${head.width}`);
  const btn = await page.locator('.dock .btn.primary').boundingBox();
  assert.ok(btn.width > 500);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  await shot(page, '14-narrow-620');
  await page.setViewportSize({ width: 980, height: 660 });
  await page.waitForTimeout(100);
  assert.equal(await page.locator('.dock').evaluate((e) => getComputedStyle(e).flexDirection), 'row');
  await shot(page, '15-wide-again');
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.equal(await page.locator('.screen').evaluate((e) => getComputedStyle(e).animationDuration), '0s');
});

test('opens straight from the built files, with its font and covers', async ({ page }) => {
  await page.goto(`file://${dist}/index.html`);
  await screen(page, 'games');
  await page.waitForFunction(() => [...document.querySelectorAll('.card img')].every((i) => i.complete && i.naturalWidth > 0));
  const faces = await page.evaluate(async () => (await document.fonts.load('700 14px Vazirmatn', 'بازی')).map((f) => f.status));
  assert.deepEqual(faces, ['loaded']);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).fontFamily.split(',')[0].replace(/"/g, '')), 'Vazirmatn');
});

const server = await serve(dist);
const { context, close } = await launch();
let passed = 0;
let failed = 0;
try {
  for (const t of tests) {
    if (only && !t.name.includes(only)) continue;
    const page = await context.newPage();
    const check = guard(page, server.url.replace(/\/$/, ''));
    const started = Date.now();
    try {
      await t.fn({ page, url: server.url, context });
      check();
      passed++;
      console.log(`ok    ${t.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL  ${t.name}\n      ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n      ')}`);
      await page.screenshot({ path: join(shots, `failed-${tests.indexOf(t)}.png`) }).catch(() => {});
    } finally {
      await page.close().catch(() => {});
    }
  }
} finally {
  await close();
  await server.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
