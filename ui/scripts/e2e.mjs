// Browser tests: the built page in Debian's Chromium, demo mode, served on loopback.
import { existsSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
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

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const FAKE_BRIDGE = join(root, 'scripts/fake-bridge.js');
const SIZES = [[980, 660], [880, 600]];
const TIMING_TOAST = 3700; // a toast's life, and a little more

// The page as the native window runs it, with a scripted bridge in place of the core.
async function native(page, url, config = {}) {
  await page.addInitScript({ path: FAKE_BRIDGE });
  await page.addInitScript((c) => {
    Object.assign(window.__fake.table, c.table ?? {});
    window.__fake.update = c.update ?? null;
  }, config);
  await page.goto(url);
}

// axe-core over the whole document, in both window sizes; motion off so colours are final.
async function axe(page, label) {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: AXE });
  const before = page.viewportSize();
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(60);
    const found = await page.evaluate(async () =>
      (await window.axe.run(document)).violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`),
    );
    assert.deepEqual(found, [], `${label} at ${width}x${height}`);
  }
  await page.setViewportSize(before);
}

const active = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return { dialog: e?.closest('[role="dialog"], [role="alertdialog"]')?.getAttribute('aria-label') ?? null, text: (e?.getAttribute('aria-label') || e?.textContent || '').trim(), tag: e?.tagName };
  });

// Tab and Shift+Tab never leave the dialog named `name`.
async function staysInside(page, name, presses = 8) {
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < presses; i++) {
      await page.keyboard.press(key);
      assert.equal((await active(page)).dialog, name, `${key} #${i + 1} left the dialog`);
    }
  }
}

// Presses Tab until the focused control reads `text`.
async function tabTo(page, text) {
  for (let i = 0; i < 30; i++) {
    if ((await active(page)).text === text) return;
    await page.keyboard.press('Tab');
  }
  assert.fail(`never reached ${text}`);
}

// Is the start of `first` (logical order) drawn inside the element's box, i.e. not cut off?
const startShown = (loc, first) =>
  loc.evaluate((el, first) => {
    const box = el.getBoundingClientRect();
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const at = n.data.indexOf(first);
      if (at < 0) continue;
      const r = document.createRange();
      r.setStart(n, at);
      r.setEnd(n, at + first.length);
      const b = r.getBoundingClientRect();
      return b.left >= box.left - 1 && b.right <= box.right + 1;
    }
    return false;
  }, first);

const overlap = (a, b) => a && b && a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
const inView = (box, [w, h]) => box && box.x >= 0 && box.y >= 0 && box.x + box.width <= w && box.y + box.height <= h;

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
  assert.equal(await text(rows.nth(5).locator('.pill')), 'بی‌پاسخ');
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
  // asked for: said plainly, not in the red of a drop
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'اتصال قطع شد');
  assert.equal(await page.locator('.toast.bad').count(), 0);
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
  // a save goes to the servers, where the new one is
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
  assert.match(await text(page.locator('.config-row')), /de-test\.velkor\.example:51820/);
  await shot(page, '07-configs');
  await page.getByRole('button', { name: 'حذف' }).click();
  // deleted once the few seconds to take it back are over
  await page.waitForSelector('.toast.bad', { timeout: 20000 });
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
  await page.getByRole('button', { name: 'دریافت کد تأیید' }).click();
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
  await dlg.getByText('نصب نشده — با اولین اتصال نصب می‌شود').waitFor();
  await dlg.getByText('مرورگر — گزارش‌ها در کنسول توسعه‌دهنده ثبت می‌شوند').waitFor();
  assert.equal(await text(dlg.locator('.referral')), 'VKDEMO123');
  assert.match(await text(dlg.locator('.setting-note')), /^2 دعوت ثبت‌شده — با خرید دوستتان، 30 روز پلن plus هدیه می‌گیرید\.$/);
  await dlg.getByRole('button', { name: 'کپی کد دعوت' }).click();
  await dlg.getByRole('button', { name: 'کد دعوت کپی شد' }).waitFor();
  await dlg.getByText('کپی شد', { exact: true }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'VKDEMO123');
  await dlg.getByRole('button', { name: 'کپی اطلاعات عیب‌یابی' }).click();
  // Exact: the referral button, still showing its own copy, is named "کد دعوت کپی شد".
  await dlg.getByRole('button', { name: 'کپی شد', exact: true }).waitFor();
  assert.match(
    await page.evaluate(() => navigator.clipboard.readText()),
    /^Velkor demo\nplatform: browser\nengine: not installed \(not ready, service stopped\)\ncopied: \d{4}-.+Z\n\nlog: empty\n$/,
  );
  await shot(page, '13-settings');
  await dlg.getByRole('button', { name: 'نصب موتور' }).click();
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
  // covers load as their cards come near the view
  await page.locator('.games-page .scroll').evaluate((e) => e.scrollTo(0, e.scrollHeight));
  await page.waitForFunction(() => [...document.querySelectorAll('.card img')].every((i) => i.complete && i.naturalWidth > 0));
  // an ordinary-density screen decodes the small pictures only
  assert.deepEqual(new Set(await page.locator('.card img').evaluateAll((l) => l.map((i) => i.naturalWidth))), new Set([180]));
  const faces = await page.evaluate(async () => (await document.fonts.load('700 14px Vazirmatn', 'بازی')).map((f) => f.status));
  assert.deepEqual(faces, ['loaded']);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).fontFamily.split(',')[0].replace(/"/g, '')), 'Vazirmatn');
});

test('an unreachable service shows the offline card at once; its retry stays busy on the card', async ({ page, url }) => {
  await native(page, url, { table: { check_backend: { value: false } } });
  await page.getByRole('heading', { name: 'اتصال به سرور برقرار نشد' }).waitFor({ timeout: 3000 });
  await axe(page, 'offline');
  await page.evaluate(() => (window.__fake.table.check_backend = { value: true, delay: 1500 }));
  await page.getByRole('button', { name: 'تلاش دوباره' }).click();
  const busy = page.getByRole('button', { name: 'در حال تلاش…' });
  await busy.waitFor({ timeout: 1000 });
  assert.equal(await busy.isDisabled(), true);
  assert.ok(await page.getByRole('heading', { name: 'اتصال به سرور برقرار نشد' }).isVisible());
  await shot(page, '17-offline-retrying');
  await screen(page, 'games');
});

test('an update found at boot asks first; whose download fails shows the failure and both buttons', async ({ page, url }) => {
  await native(page, url, { update: { version: '1.3.0', fail: true, delay: 400 } });
  const dlg = page.getByRole('alertdialog', { name: 'به‌روزرسانی ولکور آماده است' });
  await dlg.waitFor({ timeout: 3000 });
  assert.equal((await active(page)).dialog, 'به‌روزرسانی ولکور آماده است');
  assert.ok(await dlg.getByRole('button', { name: 'بعداً' }).isVisible());
  await axe(page, 'update dialog, asking');
  await dlg.getByRole('button', { name: 'نصب اکنون' }).click();
  await axe(page, 'update dialog, downloading');
  await dlg.getByText('دریافت به‌روزرسانی کامل نشد. اتصال اینترنت را بررسی و دوباره تلاش کنید.').waitFor();
  assert.equal(await dlg.locator('.spinner').count(), 0);
  assert.ok(await dlg.getByRole('button', { name: 'تلاش دوباره' }).isVisible());
  assert.ok(await dlg.getByRole('button', { name: 'ادامه با نسخه فعلی' }).isVisible());
  await axe(page, 'update dialog, failed');
  await staysInside(page, 'به‌روزرسانی ولکور آماده است', 3);
  await page.keyboard.press('Escape'); // not a dialog the user may dismiss
  assert.ok(await dlg.isVisible());
  await shot(page, '18-update-failed');
  await tabTo(page, 'ادامه با نسخه فعلی');
  await page.keyboard.press('Enter');
  await screen(page, 'games');
});

test('dialogs from the keyboard: focus moves in, stays in, Escape closes, focus comes back, Enter saves', async ({ page, url }) => {
  await page.goto(`${url}?${FAST}`);
  await screen(page, 'games');
  for (const [opener, name] of [['تنظیمات', 'تنظیمات'], ['خروج از حساب', 'خروج از حساب']]) {
    await page.getByRole('button', { name: opener }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name }).waitFor();
    await page.waitForTimeout(100);
    assert.equal((await active(page)).dialog, name);
    await staysInside(page, name);
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog', { name }).count(), 0);
    assert.deepEqual(await active(page), { dialog: null, text: opener, tag: 'BUTTON' });
  }

  const card = page.getByTitle('انتخاب فایل اجرایی یا پوشهٔ دلخواه');
  await card.focus();
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: 'بازی دلخواه' }).waitFor();
  await page.waitForFunction(() => document.activeElement?.placeholder === 'مثلاً ARC Raiders');
  await staysInside(page, 'بازی دلخواه');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.dialog').count(), 0);
  assert.equal(await card.evaluate((e) => e === document.activeElement), true);
  await page.keyboard.press('Space');
  // The dialog puts focus on its name field once open: tab only after that, or a late
  // focus move takes the Enter meant for the button (seen on a loaded machine).
  await page.getByRole('dialog', { name: 'بازی دلخواه' }).waitFor();
  await page.waitForFunction(() => document.activeElement?.placeholder === 'مثلاً ARC Raiders');
  await tabTo(page, 'افزودن فایل اجرایی');
  await page.keyboard.press('Enter');
  await page.locator('.exe-text', { hasText: 'MyGame.exe' }).waitFor();
  await page.keyboard.press('Shift+Tab');
  while ((await active(page)).tag !== 'INPUT') await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.type('Arc Raiders');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('.dialog').count(), 0);
  assert.equal(await text(page.locator('.dock-main')), 'Arc Raiders');
  assert.equal(await card.evaluate((e) => e === document.activeElement), true);

  // the engine setup dialog: focus goes in and stays; Escape leaves the download
  await page.getByRole('button', { name: 'تنظیمات' }).focus();
  await page.keyboard.press('Enter');
  // the button exists once the engine's status has come back
  await page.getByRole('button', { name: 'نصب موتور' }).waitFor();
  await tabTo(page, 'نصب موتور');
  await page.keyboard.press('Enter');
  await page.locator('.dialog.centred').waitFor();
  await page.waitForTimeout(50);
  assert.ok((await active(page)).dialog);
  await page.keyboard.press('Tab');
  assert.ok((await active(page)).dialog);
  await page.keyboard.press('Escape');
  await page.getByText('نصب موتور اتصال لغو شد').waitFor({ timeout: 3000 });
  assert.equal(await page.locator('.dialog.centred').count(), 0);
});

test('accessibility: no axe violations on any screen or dialog, in both window sizes', async ({ page, url, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: url });
  await page.goto(`${url}?${FAST}`);
  await screen(page, 'games');
  await page.locator('.card', { hasText: 'Discord' }).click();
  await axe(page, 'games');
  await page.getByTitle('انتخاب فایل اجرایی یا پوشهٔ دلخواه').click();
  await page.getByRole('dialog', { name: 'بازی دلخواه' }).getByRole('button', { name: 'افزودن فایل اجرایی' }).click();
  await axe(page, 'custom game dialog');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'تنظیمات' }).click();
  await page.getByRole('switch', { name: 'اتصال مجدد خودکار' }).waitFor();
  await page.getByRole('button', { name: 'کپی کد دعوت' }).click();
  await axe(page, 'settings dialog');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'خروج از حساب' }).click();
  await axe(page, 'sign-out dialog');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: /ادامه به انتخاب سرور/ }).click();
  await screen(page, 'servers');
  await page.waitForFunction(() => !document.querySelector('.pill.testing'), null, { timeout: 10000 });
  assert.equal(await page.getByRole('list', { name: 'سرورها' }).getByRole('listitem').count(), 6);
  assert.equal(await page.getByRole('listitem').getByRole('button').count(), 6);
  await axe(page, 'servers');
  await page.locator('.server-row').first().click();
  await screen(page, 'connection');
  await page.waitForSelector('.figure .num');
  await axe(page, 'connection');
  await page.getByRole('button', { name: 'اتصال', exact: true }).click();
  await page.waitForSelector('.dialog.centred .bar');
  await axe(page, 'engine setup dialog');
  await page.waitForSelector('.status-title.st-connected', { timeout: 15000 });
  await page.waitForFunction(() => !document.querySelector('.dialog'), null, { timeout: 3000 });
  await axe(page, 'connected');
  await page.getByRole('button', { name: 'خروج از حساب' }).click();
  await page.getByRole('button', { name: 'خروج', exact: true }).click();
  await screen(page, 'login');
  await axe(page, 'login');
  await page.goto(`${url}?dev&${FAST}`);
  await screen(page, 'games');
  await page.locator('.step', { hasText: 'سرور' }).click();
  await page.getByRole('button', { name: 'کانفیگ‌ها' }).click();
  await screen(page, 'configs');
  await page.getByRole('button', { name: 'افزودن کانفیگ' }).click();
  await axe(page, 'configs');
});

test('a failure with an English detail reads whole and stays on the connection screen until the next try', async ({ page, url }) => {
  const message = 'اتصال برقرار نشد: Access is denied (5)';
  await native(page, url, { table: { connect: { error: message } } });
  await screen(page, 'games');
  await page.getByRole('button', { name: /ادامه به انتخاب سرور/ }).click();
  await page.locator('.server-row').first().click();
  await screen(page, 'connection');
  await page.getByRole('button', { name: 'اتصال', exact: true }).click();
  await page.waitForSelector('.toast.bad');
  assert.equal(await text(page.locator('.toast')), message);
  assert.equal(await text(page.locator('.toast bdi')), 'Access is denied (5)');
  const kept = page.locator('.failure-text');
  assert.equal(await text(kept.locator('bdi')), 'Access is denied (5)');
  assert.equal(await kept.locator('bdi').evaluate((e) => getComputedStyle(e).direction), 'ltr');
  // the Persian sentence starts at the right, the detail follows to its left, whole
  const [fa, en] = await kept.evaluate((el) => {
    const r = document.createRange();
    r.selectNodeContents(el.firstChild);
    return [r.getBoundingClientRect(), el.querySelector('bdi').getBoundingClientRect()].map((b) => ({ l: b.left, r: b.right }));
  });
  assert.ok(en.r <= fa.l + 1, JSON.stringify({ fa, en }));
  assert.equal(await kept.evaluate((e) => getComputedStyle(e).userSelect), 'text');
  await shot(page, '19-failure-kept');
  await page.waitForSelector('.toast', { state: 'detached', timeout: 6000 });
  assert.equal(await text(kept), message);
  await page.evaluate(() => (window.__fake.table.connect = { value: 'connected', delay: 300 }));
  await page.evaluate(() => (window.__fake.table.session_info = { value: { state: 'connected', since: Date.now(), server_id: 7, endpoint_host: '127.0.0.1' } }));
  await page.getByRole('button', { name: 'اتصال', exact: true }).click();
  assert.equal(await kept.count(), 0);
  await page.waitForSelector('.status-title.st-connected');
});

test('companion lists are cut at their logical end with the full list as tooltip; icons, not glyphs', async ({ page, url }) => {
  await page.setViewportSize({ width: 880, height: 600 });
  await native(page, url);
  await screen(page, 'games');
  const full = 'Battle.net، Steam، EA app، Discord';
  const dock = page.locator('.dock-apps');
  assert.equal(await dock.getAttribute('title'), full);
  assert.ok(await startShown(dock, 'Battle.net'), 'the dock lost the first name');
  assert.equal(await page.locator('.card.selected .check svg').count(), 5);
  assert.equal(await page.locator('.card.custom .plus-panel svg').count(), 1);
  assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /[✓＋]/);

  // a long custom name gives way; the list keeps a readable width
  await page.getByTitle('انتخاب فایل اجرایی یا پوشهٔ دلخواه').click();
  await page.getByRole('button', { name: 'افزودن فایل اجرایی', exact: true }).click();
  await page.getByPlaceholder('مثلاً ARC Raiders').fill('Arc Raiders — The Extremely Long Edition With Every Expansion Pack Ever Made');
  await page.keyboard.press('Enter');
  assert.ok((await dock.boundingBox()).width >= 110);
  assert.ok(await startShown(dock, 'Battle.net'));
  assert.ok(await startShown(page.locator('.dock-main'), 'Arc Raiders'), 'the dock lost the start of the game name');
  await shot(page, '20-dock-long-name');

  await page.getByRole('button', { name: /ادامه به انتخاب سرور/ }).click();
  assert.equal(await page.locator('.chip .badge svg').count(), 1);
  await page.locator('.server-row').first().click();
  await screen(page, 'connection');
  const chip = page.locator('.conn-chip small .names');
  assert.equal(await chip.getAttribute('title'), full);
  assert.ok(await startShown(page.locator('.conn-chip small:has(.names)'), 'Battle.net'), 'the chip lost the first name');
  const main = page.locator('.conn-chip b').first();
  assert.ok(await startShown(main, 'Arc Raiders'), 'the chip lost the start of the game name');
  await shot(page, '21-connection-chips');
});

test('880x600: registration error, usage panel and toasts leave everything visible', async ({ page, url }) => {
  const size = [880, 600];
  await page.setViewportSize({ width: size[0], height: size[1] });
  await native(page, url, {
    table: {
      bootstrap: { value: { logged_in: false, connected: false, engine_installed: true, dev_mode: false } },
      request_code: { value: null },
      verify_code: { value: { registrationRequired: true, verificationToken: 'vt' } },
      complete_registration: { error: 'این نام کاربری قبلاً ثبت شده است؛ نام دیگری انتخاب کنید یا با پشتیبانی تماس بگیرید: Conflict (409)' },
    },
  });
  await screen(page, 'login');
  await page.getByPlaceholder('09123456789').fill('09120000000');
  await page.getByRole('button', { name: 'دریافت کد تأیید' }).click();
  await page.locator('.code-box').first().waitFor();
  await page.locator('.code-box').first().pressSequentially('1234');
  await page.getByPlaceholder('velk_gamer').waitFor();
  await page.getByPlaceholder('velk_gamer').fill('player_one');
  await page.locator('input[type="password"]').first().fill('secret-pass-1');
  const pw = page.locator('input[type="password"]');
  if ((await pw.count()) > 1) await pw.nth(1).fill('secret-pass-1');
  await page.getByRole('button', { name: 'ایجاد حساب' }).click();
  await page.locator('.error-box').waitFor();
  assert.ok(inView(await page.getByRole('button', { name: 'ایجاد حساب' }).boundingBox(), size), 'the register button left the window');
  await shot(page, '22-register-error-880');
});

test('880x600: the usage panel clears the bottom edge and a toast covers none of the figures', async ({ page, url }) => {
  const size = [880, 600];
  await page.setViewportSize({ width: size[0], height: size[1] });
  await page.goto(`${url}?${FAST}`);
  await screen(page, 'games');
  await page.getByRole('button', { name: /ادامه به انتخاب سرور/ }).click();
  await page.locator('.server-row').first().click();
  await screen(page, 'connection');
  await page.locator('.usage').waitFor();
  const usage = await page.locator('.usage').boundingBox();
  assert.ok(usage.y + usage.height <= size[1] - 8, `usage panel ends at ${usage.y + usage.height}`);
  assert.equal(await page.locator('.connection-page').evaluate((e) => e.scrollHeight <= e.clientHeight), true, 'the screen scrolls');
  await page.evaluate(() => window.__VELKOR_DEMO__.installEngine());
  await page.waitForFunction(() => !document.querySelector('.dialog'), null, { timeout: 8000 });
  await page.getByRole('button', { name: 'اتصال', exact: true }).click();
  await page.waitForSelector('.toast');
  const toast = await page.locator('.toast').boundingBox();
  for (const sel of ['.usage', '.figures', '.power', '.status']) {
    assert.ok(!overlap(toast, await page.locator(sel).boundingBox()), `the toast covers ${sel}`);
  }
  for (const b of await page.locator('button:visible').all()) assert.ok(inView(await b.boundingBox(), size), await b.innerText());
  await shot(page, '23-connection-880-toast');
});

test('a dropped tunnel: reconnect attempts, the power button stops them; with the switch off the drop is reported', async ({ page, url }) => {
  await page.goto(`${url}?${FAST}`);
  await screen(page, 'games');
  await page.getByRole('button', { name: /ادامه به انتخاب سرور/ }).click();
  await page.locator('.server-row').first().click();
  await screen(page, 'connection');
  await page.evaluate(() => window.__VELKOR_DEMO__.installEngine());
  await page.waitForFunction(() => !document.querySelector('.dialog'), null, { timeout: 8000 });
  const connect = async () => {
    await page.getByRole('button', { name: 'اتصال', exact: true }).click();
    await page.waitForSelector('.status-title.st-connected', { timeout: 10000 });
  };
  await connect();
  // every status line shown, however briefly
  await page.evaluate(() => {
    const seen = (window.__status = []);
    new MutationObserver(() => {
      const t = [...document.querySelectorAll('.status > *')].map((e) => e.textContent).join(' | ');
      if (seen.at(-1) !== t) seen.push(t);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.evaluate(() => void window.__VELKOR_DEMO__.dropTunnel(2));
  await page.locator('.status-title', { hasText: 'در حال اتصال مجدد…' }).waitFor();
  assert.equal(await text(page.locator('.live-badge')), 'در حال اتصال مجدد…');
  assert.equal(await page.getByRole('button', { name: 'قطع اتصال' }).isEnabled(), true);
  await page.waitForSelector('.status-title.st-connected', { timeout: 8000 });
  await page.locator('.toast', { hasText: 'اتصال برقرار شد' }).waitFor();
  const seen = await page.evaluate(() => window.__status);
  for (const n of ['۱', '۲', '۳']) assert.ok(seen.includes(`در حال اتصال مجدد… | اتصال قطع شد — تلاش ${n} از ۶`), seen.join('\n'));
  assert.ok(seen.at(-1).startsWith('متصل'), seen.at(-1));

  await page.evaluate(() => void window.__VELKOR_DEMO__.dropTunnel(6));
  await page.getByText('اتصال قطع شد — تلاش ۱ از ۶').waitFor();
  await shot(page, '24-reconnecting');
  await page.getByRole('button', { name: 'قطع اتصال' }).click();
  await page.getByText('آمادهٔ اتصال').waitFor();
  assert.equal(await page.locator('.toast.bad').count(), 0);
  await page.waitForTimeout(1500);
  assert.equal(await page.getByText('در حال اتصال مجدد…').count(), 0);

  await page.getByRole('button', { name: 'تنظیمات' }).click();
  const sw = page.getByRole('switch', { name: 'اتصال مجدد خودکار' });
  assert.equal(await sw.getAttribute('aria-checked'), 'true');
  await sw.focus();
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.querySelector('[role="switch"]').getAttribute('aria-checked') === 'false');
  await shot(page, '25-switch-off');
  await page.keyboard.press('Escape');
  await connect();
  await page.evaluate(() => void window.__VELKOR_DEMO__.dropTunnel());
  await page.locator('.toast.bad', { hasText: 'اتصال قطع شد' }).waitFor();
  await page.getByText('آمادهٔ اتصال').waitFor();
  // the drop stays on the screen after the toast, with its cause
  await page.getByRole('alert').filter({ hasText: 'اتصال مجدد خودکار خاموش است' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'اتصال', exact: true }).isEnabled(), true);
  await page.getByRole('button', { name: 'تنظیمات' }).click();
  assert.equal(await page.getByRole('switch', { name: 'اتصال مجدد خودکار' }).getAttribute('aria-checked'), 'false');
});

test('the screen tells the truth: Latin names whole, focus on the new screen, the server\'s figures, a give-up kept', async ({ page, url }) => {
  const latin = 'The Netherlands — Amsterdam Premium Gaming Node 01';
  const servers = [
    { id: 7, name: latin, location: '[2001:db8::1]:51820', country: 'NL', endpointHost: '2001:db8::1' },
    { id: 8, name: 'آلمان — آزمایشی', location: '127.0.0.1:51820', country: 'DE', endpointHost: '127.0.0.1' },
  ];
  const conf = '[Interface]\nPrivateKey = x\n[Peer]\nPublicKey = y\nEndpoint = [2001:db8::1]:51820\n';
  await native(page, url, {
    table: {
      get_servers: { value: servers },
      get_settings: { value: { token: null, last_game_id: 1, last_app_ids: [14, 15, 19, 21], last_server_id: 7, custom_name: null, custom_exe: null, launch_minimized_hint: true } },
      dev_configs: { value: [{ id: 7, name: latin, country: 'NL', conf }] },
    },
  });
  // a stored game and server: the start is one press from playing
  await screen(page, 'connection');
  await page.getByTitle('تغییر سرور').click();
  await screen(page, 'servers');
  const row = page.locator('.server-row', { hasText: 'Amsterdam' });
  assert.equal(await text(row.locator('.server-loc')), '[2001:db8::1]:51820');
  assert.equal(await row.getAttribute('aria-current'), 'true');
  assert.equal(await page.locator('.server-row[aria-current]').count(), 1);
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    assert.ok(await startShown(row.locator('.server-name'), 'The Netherlands'), `server row at ${width}`);
  }
  await page.getByRole('button', { name: 'کانفیگ‌ها' }).click();
  await screen(page, 'configs');
  assert.ok(await startShown(page.locator('.config-row .server-name'), 'The Netherlands'), 'configuration row');
  await page.getByRole('button', { name: 'بازگشت' }).first().click();
  await screen(page, 'servers');

  // a pick removes the row it was made on: focus goes to the new screen's heading, not <body>
  await page.locator('.server-row', { hasText: 'Amsterdam' }).click();
  await screen(page, 'connection');
  await page.waitForFunction(() => document.activeElement?.tagName === 'H2');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'status-title st-disconnected');
  assert.equal(await page.locator('.status').getAttribute('aria-live'), 'polite');
  assert.ok(await startShown(page.locator('.conn-chip b').last(), 'The Netherlands'), 'connection chip');
  const captions = () => page.locator('.figure-caption').allInnerTexts();
  await page.waitForSelector('.figure .num');
  assert.ok((await captions()).some((c) => c.startsWith('پینگ تا سرور')), (await captions()).join(' | '));
  assert.ok(!(await captions()).includes('کیفیت اتصال تا سرور'));

  await page.evaluate(() => {
    window.__fake.table.session_info = { value: { state: 'connected', since: Date.now(), server_id: 7, endpoint_host: '2001:db8::1' } };
  });
  await page.getByRole('button', { name: 'اتصال', exact: true }).click();
  await page.waitForSelector('.status-title.st-connected');
  assert.ok((await captions()).includes('کیفیت اتصال تا سرور'));

  // the core brings the tunnel back: the badge says so, the figures are the server's again
  await page.evaluate(() => {
    window.__fake.emit('tunnel-state', 'connecting');
    window.__fake.emit('tunnel-reconnect', { attempt: 2, max: 6 });
  });
  await page.getByText('اتصال قطع شد — تلاش ۲ از ۶').waitFor();
  assert.equal(await text(page.locator('.live-badge')), 'در حال اتصال مجدد…');
  assert.ok(!(await captions()).includes('کیفیت اتصال تا سرور'));
  await shot(page, '26-reconnecting-badge');

  // it gives up: the cause and the time stay after the toast, with a button to connect again
  await page.evaluate(() => {
    window.__fake.table.session_info = { value: { state: 'disconnected', since: null, server_id: null, endpoint_host: null } };
    window.__fake.emit('tunnel-lost', { message: 'اتصال مجدد پس از ۶ تلاش برقرار نشد: handshake did not complete', at: Date.now(), attempts: 6 });
    window.__fake.emit('tunnel-state', 'disconnected');
  });
  const lost = page.getByRole('alert');
  await lost.filter({ hasText: 'handshake did not complete' }).waitFor();
  assert.match(await text(lost), /ساعت [۰-۹]{2}:[۰-۹]{2}/);
  assert.equal(await page.locator('.live-badge').count(), 0);
  await page.waitForTimeout(TIMING_TOAST);
  assert.equal(await lost.count(), 1);
  await shot(page, '27-gave-up');
  await axe(page, 'connection, given up');
  await page.evaluate(() => {
    window.__fake.table.session_info = { value: { state: 'connected', since: Date.now(), server_id: 7, endpoint_host: '2001:db8::1' } };
  });
  await page.getByRole('button', { name: 'اتصال دوباره' }).click();
  await page.waitForSelector('.status-title.st-connected');
  assert.equal(await lost.count(), 0);
  await page.getByRole('button', { name: 'قطع اتصال' }).click();
  await page.waitForSelector('.status-title.st-disconnected');
  assert.equal(await lost.count(), 0, 'a stop the user asked for is no loss');
});

test('obfuscated marks, lost echoes and the latency history fit both window sizes and read whole', async ({ page, url }) => {
  const latin = 'Amsterdam Obfuscated Gaming Node With A Long Name';
  const servers = [
    { id: 7, name: latin, location: '127.0.0.7:51820', country: 'NL', endpointHost: '127.0.0.7', obfuscated: true },
    { id: 8, name: 'آلمان — آزمایشی', location: '127.0.0.8:51820', country: 'DE', endpointHost: '127.0.0.8', obfuscated: false },
  ];
  const probe = (median, jitter, loss) => ({ value: { median, jitter, loss, samples: [median, loss ? null : median, median, median] } });
  const conf = '[Interface]\nPrivateKey = x\nJc = 4\nJmin = 40\nJmax = 70\n[Peer]\nPublicKey = y\nEndpoint = 127.0.0.7:51820\n';
  await native(page, url, {
    table: {
      get_servers: { value: servers },
      get_settings: { value: { token: null, last_game_id: 1, last_app_ids: [], last_server_id: 7, custom_name: null, custom_exe: null, launch_minimized_hint: true } },
      probe_host: { by: 'host', cases: { '127.0.0.7': probe(20, 2, 0), '127.0.0.8': probe(9, 0, 25) } },
      dev_configs: { value: [{ id: 7, name: latin, country: 'NL', conf, obfuscated: true }] },
    },
  });
  // a stored game and server: the start is one press from playing
  await screen(page, 'connection');
  await page.getByTitle('تغییر سرور').click();
  await screen(page, 'servers');
  await page.waitForFunction(() => !document.querySelector('.pill.testing'));
  // a second pass gives each answering server a history of two medians
  await page.evaluate(() => (window.__fake.table.probe_host.cases['127.0.0.7'] = { value: { median: 45, jitter: 3, loss: 0, samples: [44, 45, 47, 45] } }));
  await page.getByRole('button', { name: 'تست مجدد پینگ' }).click();
  await page.waitForFunction(() => !document.querySelector('.pill.again'));
  const obf = page.locator('.server-row', { hasText: 'Amsterdam' });
  const lossy = page.locator('.server-row', { hasText: 'آزمایشی' });
  // the nearer server lost an echo: the steady one is recommended and first
  assert.match(await text(page.locator('.server-row').first()), /پیشنهادی/);
  assert.equal(await text(obf.locator('.tag.obf')), 'مبهم‌سازی');
  assert.ok(await obf.locator('.tag.obf').getAttribute('title'));
  assert.equal(await lossy.locator('.tag.obf').count(), 0);
  assert.equal(await text(lossy.locator('.loss-note')), '۲۵٪ از دست رفته');
  assert.equal(await obf.locator('.loss-note').count(), 0);
  assert.equal(await obf.locator('.pill').textContent(), '۴۵ms±۳');
  const history = obf.getByRole('img', { name: 'تاریخچهٔ تأخیر: کمترین ۲۰، بیشترین ۴۵ میلی‌ثانیه' });
  assert.equal(await history.count(), 1);
  assert.equal(await lossy.locator('svg.spark').count(), 1);
  const inside = (row, parts) =>
    row.evaluate((el, parts) => {
      const box = el.getBoundingClientRect();
      return parts.filter((sel) => {
        const b = el.querySelector(sel)?.getBoundingClientRect();
        return !b || b.left < box.left - 1 || b.right > box.right + 1 || b.top < box.top - 1 || b.bottom > box.bottom + 1;
      });
    }, parts);
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(60);
    assert.ok(await startShown(obf.locator('.server-name'), 'Amsterdam'), `server row at ${width}`);
    assert.deepEqual(await inside(obf, ['.tag.obf', '.tag.accent', '.spark', '.pill']), [], `server row at ${width}`);
    assert.deepEqual(await inside(lossy, ['.loss-note', '.spark', '.pill']), [], `lossy row at ${width}`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    await shot(page, `28-servers-marks-${width}`);
  }
  await axe(page, 'servers with marks, loss and history');

  await page.getByRole('button', { name: 'کانفیگ‌ها' }).click();
  await screen(page, 'configs');
  const row = page.locator('.config-row');
  assert.equal(await text(row.locator('.tag.obf')), 'مبهم‌سازی');
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    assert.ok(await startShown(row.locator('.server-name'), 'Amsterdam'), `configuration row at ${width}`);
    assert.deepEqual(await inside(row, ['.tag.obf', '.icon-btn.danger']), [], `configuration row at ${width}`);
  }
  await axe(page, 'configs with a mark');
  await page.getByRole('button', { name: 'بازگشت' }).first().click();
  await screen(page, 'servers');

  await obf.click();
  await screen(page, 'connection');
  const chip = page.locator('.conn-chip', { hasText: 'Amsterdam' });
  assert.equal(await text(chip.locator('.tag.obf')), 'مبهم‌سازی');
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    assert.ok(await startShown(chip.locator('b'), 'Amsterdam'), `connection chip at ${width}`);
    assert.deepEqual(await inside(chip, ['.tag.obf', 'small .ltr']), [], `connection chip at ${width}`);
    await shot(page, `29-connection-mark-${width}`);
  }
  await axe(page, 'connection with a mark');
});

test('failover: the unreachable server fails and the tunnel comes up on the next best, named in a toast', async ({ page, url }) => {
  await page.setViewportSize({ width: 880, height: 600 });
  await page.goto(`${url}?${FAST}`);
  await screen(page, 'games');
  await page.evaluate(() => window.__VELKOR_DEMO__.installEngine());
  await page.waitForFunction(() => !document.querySelector('.dialog'), null, { timeout: 8000 });
  await page.getByRole('button', { name: 'تنظیمات' }).click();
  const later = page.getByRole('switch', { name: 'اتصال خودکار پس از اجرا' });
  assert.equal(await later.isDisabled(), true);
  await later.scrollIntoViewIfNeeded();
  await shot(page, '31-settings-start-off');
  await page.getByRole('switch', { name: 'اجرا هنگام ورود به سیستم' }).click();
  await page.waitForFunction(() => !document.querySelector('[role="switch"][aria-checked][disabled]'));
  await page.getByRole('switch', { name: 'اتصال به بهترین سرور بعدی در صورت خطا' }).click();
  await page.waitForFunction(() => window.__VELKOR_DEMO__.preferences.failover === true);
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: /ادامه به انتخاب سرور/ }).click();
  await screen(page, 'servers');
  await page.waitForFunction(() => !document.querySelector('.pill.testing'), null, { timeout: 10000 });
  await page.locator('.server-row', { hasText: 'هلسینکی' }).click();
  await screen(page, 'connection');
  await page.getByRole('button', { name: 'اتصال', exact: true }).click();
  const toast = page.locator('.toast', { hasText: /^اتصال به .+ برقرار شد/ });
  await toast.waitFor({ timeout: 10000 });
  const up = (await toast.evaluate((e) => e.firstChild.textContent)).match(/^اتصال به (.+) برقرار شد$/)?.[1];
  assert.ok(up && up !== 'فنلاند — هلسینکی', up);
  assert.match(await text(toast.locator('.toast-detail')), /^فنلاند — هلسینکی: .*دست‌دهی کامل نشد/);
  await page.waitForSelector('.status-title.st-connected');
  assert.equal(await text(page.locator('.conn-chip b').last()), up);
  // its second line still covers none of the screen
  const box = await toast.boundingBox();
  for (const sel of ['.usage', '.figures', '.power', '.status']) {
    const under = await page.locator(sel).boundingBox();
    assert.ok(!overlap(box, under), `the toast covers ${sel}: ${JSON.stringify({ box, under })}`);
  }
  await shot(page, '30-failover-880');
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
