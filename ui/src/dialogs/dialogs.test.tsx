import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { UpdateDialog } from './Update';
import { SETUP_FAILED_TEXT, SetupDialog } from './Setup';
import { SettingsDialog } from './Settings';
import { RootController } from '../controller';
import { DemoBackend } from '../backend/demo';
import { demoShell } from '../backend/host';
import type { Account, PendingUpdate, UpdateEvent } from '../backend/types';
import { Flag } from '../components/Flag';
import { Cover } from '../components/Drawings';

afterEach(() => vi.useRealTimers());

function controllable() {
  let emit!: (e: UpdateEvent) => void;
  let finish!: () => void;
  let fail!: (e: unknown) => void;
  const calls = vi.fn();
  const update: PendingUpdate = {
    version: '1.3.0',
    downloadAndInstall: (cb) => {
      calls();
      emit = cb;
      return new Promise<void>((res, rej) => ((finish = res), (fail = rej)));
    },
  };
  return { update, calls, emit: (e: UpdateEvent) => act(() => emit(e)), finish: () => finish(), fail: (e: unknown) => fail(e) };
}

describe('update dialog', () => {
  it('shows download progress, then installing, then restarts', async () => {
    const u = controllable();
    const relaunch = vi.fn(async () => {});
    const order: string[] = [];
    const onInstalling = vi.fn(async () => void order.push('noted'));
    u.update.downloadAndInstall = ((real) => (cb: (e: UpdateEvent) => void) => (order.push('download'), real(cb)))(u.update.downloadAndInstall);
    render(<UpdateDialog update={u.update} shell={{ ...demoShell(''), relaunch }} onContinue={() => {}} onInstalling={onInstalling} ask />);
    // Asked first: nothing is fetched until the player says so.
    expect(screen.getByText(/نسخه 1.3.0 آماده است/)).toBeTruthy();
    expect(u.calls).not.toHaveBeenCalled();
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "نصب اکنون" })));
    expect(order).toEqual(['noted', 'download']);
    expect(screen.getByText(/نسخه 1.3.0 برای نصب آماده می‌شود/)).toBeTruthy();
    expect(screen.getByText('در حال دریافت…')).toBeTruthy();
    u.emit({ event: 'Started', contentLength: 1000 });
    u.emit({ event: 'Progress', chunkLength: 333 });
    expect(screen.getByText('۳۳٪')).toBeTruthy();
    u.emit({ event: 'Progress', chunkLength: 900 });
    expect(screen.getByText('۱۰۰٪')).toBeTruthy();
    u.emit({ event: 'Finished' });
    expect(screen.getByText('در حال نصب و راه‌اندازی مجدد…')).toBeTruthy();
    await act(async () => u.finish());
    expect(relaunch).toHaveBeenCalledTimes(1);
  });

  it('keeps the keyboard in the dialog while its buttons change', async () => {
    const u = controllable();
    render(<UpdateDialog update={u.update} shell={demoShell('')} onContinue={() => {}} ask />);
    const dialog = screen.getByRole('alertdialog');
    const now = screen.getByRole('button', { name: 'نصب اکنون' });
    now.focus();
    await act(async () => void fireEvent.click(now));
    expect(dialog.contains(document.activeElement)).toBe(true);
    await act(async () => u.fail(new Error('net')));
    expect(dialog.contains(document.activeElement)).toBe(true);
  });

  it('stays indeterminate without a total, and offers retry and continue after a failure', async () => {
    const u = controllable();
    const onContinue = vi.fn();
    const onFailed = vi.fn();
    render(<UpdateDialog update={u.update} shell={demoShell('')} onContinue={onContinue} onFailed={onFailed} ask />);
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "نصب اکنون" })));
    u.emit({ event: 'Started' });
    u.emit({ event: 'Progress', chunkLength: 500 });
    expect(screen.getByText('در حال دریافت…')).toBeTruthy();
    expect(document.querySelector('.bar.indeterminate')).toBeTruthy();
    expect(document.querySelector('.spinner')).toBeTruthy();
    await act(async () => u.fail(new Error('net')));
    expect(onFailed).toHaveBeenCalledTimes(1);
    expect(screen.getByText('دریافت به‌روزرسانی کامل نشد. اتصال اینترنت را بررسی و دوباره تلاش کنید.')).toBeTruthy();
    // a failure stops the spinner and says so
    expect(document.querySelector('.spinner')).toBeNull();
    expect(document.querySelector('.icon-tile.bad')).toBeTruthy();
    const retry = screen.getByText('تلاش دوباره');
    await act(async () => {
      fireEvent.click(retry);
      fireEvent.click(retry);
    });
    expect(u.calls).toHaveBeenCalledTimes(2);
    expect(screen.queryByText('تلاش دوباره')).toBeNull();
    // The host's own words when it has them: a declined install prompt is no network fault.
    const declined = 'نصب به‌روزرسانی لغو شد. نسخهٔ فعلی Velkor بدون تغییر سر جایش است.';
    await act(async () => u.fail(declined));
    expect(document.querySelector('.error-box')?.textContent).toBe(declined);
    fireEvent.click(screen.getByText('ادامه با نسخه فعلی'));
    expect(onContinue).toHaveBeenCalled();
  });

  it('"later" fetches nothing and goes on with this version', () => {
    const u = controllable();
    const onContinue = vi.fn();
    const onInstalling = vi.fn(async () => {});
    render(<UpdateDialog update={u.update} shell={demoShell('')} onContinue={onContinue} onInstalling={onInstalling} ask />);
    fireEvent.click(screen.getByRole('button', { name: 'بعداً' }));
    expect(onContinue).toHaveBeenCalledTimes(1);
    expect(u.calls).not.toHaveBeenCalled();
    expect(onInstalling).not.toHaveBeenCalled();
  });
});

describe('engine setup dialog', () => {
  const actions = () => ({ onClose: vi.fn(), onCancel: vi.fn(), onRetry: vi.fn(), onPick: vi.fn() });

  it.each([
    [{ stage: 'downloading', progress: 0.456, message: 'm' }, 'دانلود موتور اتصال', '۴۶٪', '46%', null],
    [{ stage: 'downloading', progress: null, message: 'm' }, 'دانلود موتور اتصال', '۰٪', '0%', null],
    [{ stage: 'verifying', progress: 1, message: 'm' }, 'بررسی امنیتی فایل', null, null, null],
    [{ stage: 'done', progress: 1, message: 'm' }, 'آماده شد', null, null, 'ادامه'],
    [{ stage: 'error', progress: 0, message: 'نصب انجام نشد' }, 'نصب ناموفق بود', null, null, 'بستن'],
  ])('%j', (p, title, percent, width, button) => {
    const a = actions();
    render(<SetupDialog p={p} {...a} />);
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(screen.getByText(p.message)).toBeTruthy();
    expect(document.querySelector('.percent')?.textContent ?? null).toBe(percent);
    const fill = document.querySelector('.bar:not(.indeterminate) .bar-fill') as HTMLElement | null;
    expect(fill?.style.width ?? null).toBe(width);
    const final = button !== null;
    expect(!!document.querySelector('.bar')).toBe(!final);
    expect(!!screen.queryByText(/فقط برای اولین اتصال لازم است/)).toBe(!final);
    if (button) {
      fireEvent.click(screen.getByText(button));
      expect(a.onClose).toHaveBeenCalled();
    }
  });

  // The cancel is offered, by button and Escape, exactly while the core can still take it.
  it.each([
    ['downloading', true, null],
    ['verifying', true, null],
    ['installing', false, null],
    ['done', false, 'onClose'],
    ['error', false, 'onClose'],
  ] as const)('%s: cancel offered %s, Escape calls %s', (stage, cancel, escape) => {
    const a = actions();
    render(<SetupDialog p={{ stage, progress: 0.3, message: 'پیام' }} {...a} />);
    expect(!!screen.queryByRole('button', { name: 'لغو' })).toBe(cancel);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(a.onCancel).toHaveBeenCalledTimes(cancel ? 1 : 0);
    expect(a.onClose).toHaveBeenCalledTimes(escape ? 1 : 0);
    if (cancel) {
      fireEvent.click(screen.getByRole('button', { name: 'لغو' }));
      expect(a.onCancel).toHaveBeenCalledTimes(2);
    }
    // The title bar stays out from under it: the window can be moved and hidden meanwhile.
    expect(document.querySelector('.overlay')?.classList.contains('below-bar')).toBe(true);
  });

  it('shows a failure in Persian with a retry and a way round a filtered site', () => {
    const a = actions();
    render(<SetupDialog p={{ stage: 'error', progress: 0, message: 'Could not resolve host: download.wiresock.net' }} {...a} />);
    expect(screen.queryByText(/Could not resolve/)).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe(SETUP_FAILED_TEXT);
    fireEvent.click(screen.getByRole('button', { name: 'تلاش دوباره' }));
    fireEvent.click(screen.getByRole('button', { name: 'انتخاب فایل نصب' }));
    expect(a.onRetry).toHaveBeenCalledTimes(1);
    expect(a.onPick).toHaveBeenCalledTimes(1);
  });
});

describe('settings dialog', () => {
  const account = (over: Partial<Account['user']>, promo: Account['referralPromotion']): Account => ({
    user: { id: 1, phone: '', username: '', name: '', role: 'user', ...over },
    referralPromotion: promo,
  });

  it.each([
    [account({ referralCode: '' }, null), null],
    [account({ referralCode: 'VK1' }, null), '0 دعوت ثبت‌شده'],
    [account({ referralCode: 'VK1', referralCount: 4 }, { plan: 'plus', days: 30 }), '4 دعوت ثبت‌شده — با خرید دوستتان، 30 روز پلن plus هدیه می‌گیرید.'],
  ])('referral row %#', async (acc, note) => {
    const backend = new DemoBackend({ dev: false });
    backend.diagnosticsPath = async () => Promise.reject('unknown command');
    const ctl = new RootController(backend, demoShell(''));
    render(<SettingsDialog ctl={ctl} account={acc} />);
    await screen.findByText('نصب موتور');
    expect(screen.queryByText('گزارش‌های اتصال')).toBeNull();
    expect(document.querySelector('.setting-note')?.textContent ?? null).toBe(note);
  });

  it('marks the copied code for 1.6 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const ctl = new RootController(new DemoBackend({ dev: false }), demoShell(''));
    render(<SettingsDialog ctl={ctl} account={account({ referralCode: 'VKDEMO123' }, null)} />);
    await act(async () => {
      fireEvent.click(screen.getByLabelText('کپی کد دعوت'));
    });
    expect(writeText).toHaveBeenCalledWith('VKDEMO123');
    expect(screen.getByTitle('کپی شد')).toBeTruthy();
    expect(screen.getByText('کپی شد')).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(1600));
    expect(screen.getByTitle('کپی کد دعوت')).toBeTruthy();
    expect(screen.queryByText('کپی شد')).toBeNull();
  });

  it.each([
    ['with the engine known', true],
    ['with the engine unknown', false],
  ])('copies diagnostics %s: the core\'s report under the program, system and engine lines', async (_n, engineKnown) => {
    const writeText = vi.fn(async (_t: string) => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const backend = new DemoBackend({ dev: false });
    backend.diagnosticsPath = async () => '/home/u/.local/share/velkor/logs';
    backend.diagnosticsReport = async () => ({
      version: '1.2.1', platform: 'linux-x86_64', lines: ['1 [INFO] app.start version=1.2.1', '2 [INFO] connect.start server_id=3'],
    });
    backend.engineStatus = engineKnown
      ? async () => ({ installed: true, path: 'p', version: '3.4.8.1', serviceRunning: true })
      : async () => Promise.reject('no');
    render(<SettingsDialog ctl={new RootController(backend, demoShell(''))} account={null} />);
    await screen.findByText('/home/u/.local/share/velkor/logs');
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'کپی اطلاعات عیب‌یابی' })));
    await screen.findByRole('button', { name: 'کپی شد' });
    const text = writeText.mock.calls[0][0];
    expect(text.replace(/copied: \S+/, 'copied: T')).toBe(
      ['Velkor 1.2.1', 'platform: linux-x86_64', `engine: ${engineKnown ? '3.4.8.1 (ready, service running)' : 'unknown'}`,
        'copied: T', '', 'log, last 2 lines:', '1 [INFO] app.start version=1.2.1', '2 [INFO] connect.start server_id=3', ''].join('\n'),
    );
  });

  // The release's support address: mail opens with the report in its body, a web page as it
  // is; the whole report is on the clipboard either way. None named: no button.
  it.each([
    ['mail', 'mailto:help@example.com'],
    ['web', 'https://example.com/support'],
    ['none', ''],
  ])('sends the report to support: %s', async (_n, support) => {
    const writeText = vi.fn(async (_t: string) => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const backend = new DemoBackend({ dev: false });
    const lines = Array.from({ length: 200 }, (_, i) => `${i} [INFO] connect.step n=${i} ${'x'.repeat(40)}`);
    backend.diagnosticsReport = async () => ({ version: '1.2.1', platform: 'windows-x86_64', lines, support });
    const openUrl = vi.fn(async (_u: string) => {});
    const ctl = new RootController(backend, { ...demoShell(''), openUrl });
    render(<SettingsDialog ctl={ctl} account={null} />);
    if (!support) {
      await screen.findByText('کپی اطلاعات عیب‌یابی', { exact: false });
      await act(async () => {});
      expect(screen.queryByText('ارسال به پشتیبانی', { exact: false })).toBeNull();
      return;
    }
    const send = await screen.findByText('ارسال به پشتیبانی', { exact: false }, { timeout: 5000 });
    await act(async () => void fireEvent.click(send.closest('button')!));
    await waitFor(() => expect(openUrl).toHaveBeenCalledTimes(1));
    const url = openUrl.mock.calls[0][0];
    expect(writeText.mock.calls[0][0]).toContain('199 [INFO] connect.step n=199');
    if (support.startsWith('mailto:')) {
      expect(url.startsWith('mailto:help@example.com?subject=')).toBe(true);
      expect(url.length).toBeLessThanOrEqual(1900);
      const body = decodeURIComponent(url.split('&body=')[1]);
      expect(body.startsWith('Velkor 1.2.1\nplatform: windows-x86_64')).toBe(true);
      expect(body).toContain('[… the whole report is on the clipboard]');
      expect(body).toContain('199 [INFO] connect.step n=199'); // the latest lines are the ones kept
      expect(body).not.toContain('\n0 [INFO]');
    } else {
      expect(url).toBe(support);
    }
    expect(ctl.state.toast?.bad).toBe(false);
  }, 20000);

  it('says so when diagnostics cannot be copied', async () => {
    const writeText = vi.fn(async (_t: string) => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const backend = new DemoBackend({ dev: false });
    backend.diagnosticsReport = async () => Promise.reject('unknown command');
    const ctl = new RootController(backend, demoShell(''));
    render(<SettingsDialog ctl={ctl} account={null} />);
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'کپی اطلاعات عیب‌یابی' })));
    await waitFor(() => expect(ctl.state.toast).toMatchObject({ message: 'کپی اطلاعات عیب‌یابی ممکن نشد', bad: true }));
    expect(writeText).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'کپی اطلاعات عیب‌یابی' })).toBeTruthy();
  });

  it('binds the automatic reconnect switch to the stored preference, and keeps it when storing fails', async () => {
    const backend = new DemoBackend({ dev: true });
    const set = vi.spyOn(backend, 'setPreferences');
    render(<SettingsDialog ctl={new RootController(backend, demoShell(''))} account={null} />);
    const sw = await screen.findByRole('switch', { name: 'اتصال مجدد خودکار' });
    expect(sw.getAttribute('aria-checked')).toBe('true');
    await act(async () => void fireEvent.click(sw));
    expect(set).toHaveBeenCalledWith({ autoReconnect: false });
    expect(sw.getAttribute('aria-checked')).toBe('false');
    expect(backend.preferences.autoReconnect).toBe(false);
    set.mockImplementationOnce(async () => Promise.reject('نوشته نشد'));
    await act(async () => void fireEvent.click(sw));
    await waitFor(() => expect(sw.getAttribute('aria-checked')).toBe('false'));
    expect(backend.preferences.autoReconnect).toBe(false);
  });
});

describe('the engine row', () => {
  it.each([
    ['never installed', { installed: false, path: null, version: 'not installed', serviceRunning: false }, 'نصب نشده — با اولین اتصال نصب می‌شود', 'نصب موتور'],
    ['installed but broken', { installed: false, path: 'C:/x', version: '1.0', serviceRunning: false }, 'نیازمند تعمیر — نسخهٔ فعلی: 1.0', 'آماده‌سازی / تعمیر'],
  ] as const)('%s', async (_n, status, text, button) => {
    const backend = new DemoBackend({ dev: true });
    backend.engineStatus = async () => ({ ...status });
    render(<SettingsDialog ctl={new RootController(backend, demoShell(''))} account={null} />);
    await waitFor(() => expect(document.querySelector('.setting-body')!.textContent).toContain(text));
    expect(screen.getByRole('button', { name: button })).toBeTruthy();
  });
});

describe('preference switches', () => {
  it.each([
    ['ترافیک IPv6 برنامه‌ها هم از تونل', 'ipv6ThroughTunnel', true],
    ['اتصال به بهترین سرور بعدی در صورت خطا', 'failover', false],
    ['اجرا هنگام ورود به سیستم', 'startAtLogin', false],
    ['اعلان قطع و وصل شدن', 'notifications', true],
  ] as const)('%s stores %s alone, from its default %s', async (label, key, initial) => {
    const backend = new DemoBackend({ dev: true });
    const set = vi.spyOn(backend, 'setPreferences');
    render(<SettingsDialog ctl={new RootController(backend, demoShell(''))} account={null} />);
    const sw = await screen.findByRole('switch', { name: label });
    expect(sw.getAttribute('aria-checked')).toBe(String(initial));
    await act(async () => void fireEvent.click(sw));
    expect(set).toHaveBeenCalledWith({ [key]: !initial });
    expect(backend.preferences[key]).toBe(!initial);
  });

  it('offers connecting after start only once starting with the system is on', async () => {
    const backend = new DemoBackend({ dev: true });
    render(<SettingsDialog ctl={new RootController(backend, demoShell(''))} account={null} />);
    const connect = await screen.findByRole('switch', { name: 'اتصال خودکار پس از اجرا' });
    expect((connect as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('نخست «اجرا هنگام ورود به سیستم» را روشن کنید')).toBeTruthy();
    await act(async () => void fireEvent.click(screen.getByRole('switch', { name: 'اجرا هنگام ورود به سیستم' })));
    expect((connect as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByText('پس از اجرا هنگام ورود، آخرین بازی به آخرین سرور وصل می‌شود')).toBeTruthy();
    await act(async () => void fireEvent.click(connect));
    expect(backend.preferences.connectOnStart).toBe(true);
  });
});

describe('drawings', () => {
  it.each([
    ['ir', 'svg'],
    [' se ', 'svg'],
    ['xx', 'XX'],
    ['x1', '—'],
    ['', '—'],
  ])('flag for %j', (code, expected) => {
    const { container } = render(<Flag code={code} width={30} />);
    const el = container.firstElementChild as HTMLElement;
    if (expected === 'svg') {
      expect(el.tagName.toLowerCase()).toBe('svg');
      expect(el.getAttribute('height')).toBe('21');
    } else {
      expect(el.textContent).toBe(expected);
      expect(el.style.height).toBe('21px');
    }
  });

  it('falls back from the banner to the slug cover and then to the default one', async () => {
    const { container } = render(<Cover entry={{ slug: 'rust', name: 'Rust', bannerUrl: ' https://cdn.invalid/x.jpg ' }} />);
    const img = () => container.querySelector('img')!;
    expect(img().getAttribute('src')).toBe('https://cdn.invalid/x.jpg');
    expect(img().getAttribute('srcset')).toBeNull();
    fireEvent.error(img());
    await waitFor(() => expect(img().getAttribute('src')).toBe('./covers/rust.jpg'));
    // an ordinary screen takes the small picture, a high-density one the full one
    expect(img().getAttribute('srcset')).toBe('./covers/small/rust.jpg 1x, ./covers/rust.jpg 2x');
    fireEvent.error(img());
    await waitFor(() => expect(img().getAttribute('src')).toBe('./covers/default.jpg'));
    fireEvent.error(img());
    expect(img().getAttribute('src')).toBe('./covers/default.jpg');
    expect(img().getAttribute('title')).toBe('Rust');
  });
});
