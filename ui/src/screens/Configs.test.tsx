import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { RootController } from '../controller';
import { DemoBackend } from '../backend/demo';
import { demoShell } from '../backend/host';
import { CONFIG_TIMING, ConfigsScreen } from './Configs';
import { decodeConf, NOT_TEXT, TOO_LARGE } from '../lib/conffile';

function setup() {
  const backend = new DemoBackend({ dev: true, speed: 1e6 });
  const ctl = new RootController(backend, demoShell('linux'));
  const reload = vi.spyOn(ctl, 'reloadServers');
  render(<ConfigsScreen ctl={ctl} />);
  return { backend, ctl, reload };
}

describe('configuration screen', () => {
  it('shows the core\'s message, keeps the fields, saves the record untrimmed and goes to the servers', async () => {
    const { backend, reload, ctl } = setup();
    await screen.findByText(/هنوز کانفیگی اضافه نشده/);
    fireEvent.click(screen.getByText('افزودن کانفیگ'));
    expect(screen.getByRole('heading', { name: 'افزودن کانفیگ' })).toBeTruthy();
    const name = screen.getByPlaceholderText('مثلاً آلمان — فرانکفورت') as HTMLInputElement;
    expect(document.activeElement).toBe(name);
    const conf = document.querySelector('textarea')!;
    expect(conf.placeholder.split('\n')).toHaveLength(9);
    // asked, never assumed: no country until one is chosen or found in a file
    expect((document.querySelector('select') as HTMLSelectElement).value).toBe('');
    fireEvent.input(name, { target: { value: ' Frankfurt ' } });
    fireEvent.input(conf, { target: { value: '[Interface]\nEndpoint = 1.2.3.4:51820' } });
    const save = vi.spyOn(backend, 'devSaveConfig');
    fireEvent.click(screen.getByText('ذخیره'));
    // the Latin part sits in its own isolate, so the message spans more than one node
    await waitFor(() => expect(document.querySelector('.error-box')?.textContent).toBe('کانفیگ بخش [Peer] ندارد'));
    expect(name.value).toBe(' Frankfurt ');
    expect(reload).not.toHaveBeenCalled();

    fireEvent.input(conf, { target: { value: '[Interface]\n[Peer]\n  endpoint= 1.2.3.4:51820' } });
    fireEvent.click(screen.getByText('ذخیره'));
    await screen.findByText('1.2.3.4:51820');
    expect(ctl.state.screen).toBe('servers');
    expect(save).toHaveBeenLastCalledWith({ id: null, name: ' Frankfurt ', country: '', conf: '[Interface]\n[Peer]\n  endpoint= 1.2.3.4:51820' });
    expect(reload).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.config-row .flag-missing')!.textContent).toBe('—');
  });

  it('edits a copy, deletes with a few seconds to take it back, and shows "—" without an Endpoint line', async () => {
    const backend = new DemoBackend({ dev: true, speed: 1e6 });
    backend.configs = [
      { id: 3, name: 'A', country: 'nl', conf: '[Interface]\n[Peer]\nEndpoint = a:1' },
      { id: 4, name: 'B', country: 'zz', conf: '[Interface]' },
    ];
    const ctl = new RootController(backend, demoShell(''));
    const reload = vi.spyOn(ctl, 'reloadServers');
    render(<ConfigsScreen ctl={ctl} />);
    await screen.findByText('A');
    expect(screen.getByText('—')).toBeTruthy();
    expect(document.querySelector('.flag-missing')!.textContent).toBe('ZZ');
    fireEvent.click(screen.getAllByLabelText('ویرایش')[0]);
    expect(screen.getByRole('heading', { name: 'ویرایش کانفیگ' })).toBeTruthy();
    fireEvent.input(screen.getByPlaceholderText('مثلاً آلمان — فرانکفورت'), { target: { value: 'A2' } });
    fireEvent.click(screen.getByText('انصراف'));
    await screen.findByText('A');
    expect(backend.configs[0].name).toBe('A');
    const rows = () => [...document.querySelectorAll('.config-row .server-name')].map((e) => e.textContent);
    fireEvent.click(screen.getAllByLabelText('حذف')[1]);
    await waitFor(() => expect(rows()).toEqual(['A']));
    expect(document.querySelector('.undo-bar')!.textContent).toContain('«B» حذف شد');
    fireEvent.click(screen.getByText('بازگرداندن'));
    await screen.findByText('B');
    expect(backend.configs.map((c) => c.id)).toEqual([3, 4]);
    CONFIG_TIMING.undo = 30;
    fireEvent.click(screen.getAllByLabelText('حذف')[1]);
    await waitFor(() => expect(backend.configs.map((c) => c.id)).toEqual([3]));
    CONFIG_TIMING.undo = 6000;
    expect(screen.queryByText('بازگرداندن')).toBeNull();
    expect(reload).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByLabelText('بازگشت'));
    expect(ctl.state.screen).toBe('servers');
  }, 20000); // waits out a real undo time on a loaded machine
});

describe('configuration files', () => {
  const conf = '[Interface]\nPrivateKey = x\n[Peer]\nPublicKey = y\nEndpoint = 1.2.3.4:51820\n';
  const utf16 = (text: string, le: boolean) => {
    const out = [le ? 0xff : 0xfe, le ? 0xfe : 0xff];
    for (const c of text) {
      const u = c.charCodeAt(0);
      out.push(...(le ? [u & 0xff, u >> 8] : [u >> 8, u & 0xff]));
    }
    return new Uint8Array(out);
  };
  const utf8 = (t: string) => new TextEncoder().encode(t);
  it.each([
    ['plain UTF-8', 'de-fra.conf', utf8(conf), { name: 'de-fra', text: conf }],
    ['UTF-8 with its mark', 'C:\\Users\\p\\آلمان.conf', new Uint8Array([0xef, 0xbb, 0xbf, ...utf8(conf)]), { name: 'آلمان', text: conf }],
    ['UTF-16 LE with its mark', 'a.b.conf', utf16(conf, true), { name: 'a.b', text: conf }],
    ['UTF-16 BE with its mark', 'x', utf16(conf, false), { name: 'x', text: conf }],
    ['over 64 KiB', 'big.conf', new Uint8Array(65537).fill(0x41), { name: 'big', error: TOO_LARGE }],
    ['not UTF-8', 'bin.conf', new Uint8Array([0x5b, 0xff, 0xfe, 0x00, 0x80]), { name: 'bin', error: NOT_TEXT }],
    ['a picture', 'p.png', new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0]), { name: 'p', error: NOT_TEXT }],
  ])('%s', (_, name, bytes, want) => expect(decodeConf(name, bytes)).toEqual(want));

  it('fills the editor from one file and adds one server per file when several are chosen', async () => {
    const { backend, reload, ctl } = setup();
    await screen.findByText(/هنوز کانفیگی اضافه نشده/);
    fireEvent.click(screen.getByText('افزودن کانفیگ'));
    const input = document.querySelector('input[type=file]') as HTMLInputElement;
    const choose = (files: File[]) => {
      Object.defineProperty(input, 'files', { value: files, configurable: true });
      fireEvent.change(input);
    };
    const name = () => (screen.getByPlaceholderText('مثلاً آلمان — فرانکفورت') as HTMLInputElement).value;
    const country = () => (document.querySelector('select') as HTMLSelectElement).value;
    choose([new File([conf], 'nl-ams.conf')]);
    await waitFor(() => expect(document.querySelector('textarea')!.value).toBe(conf));
    expect([name(), country()]).toEqual(['nl-ams', 'NL']);
    // a name and country a file filled in follow the next file
    choose([new File([conf], 'Frankfurt 2.conf')]);
    await waitFor(() => expect(name()).toBe('Frankfurt 2'));
    expect(country()).toBe('DE');

    choose([new File([new Uint8Array(70000)], 'huge.conf')]);
    await waitFor(() => expect(document.querySelector('.error-box')?.textContent).toContain(TOO_LARGE));
    expect(document.querySelector('textarea')!.value).toBe(conf);

    const save = vi.spyOn(backend, 'devSaveConfig');
    choose([new File([conf], 'one.conf'), new File([conf.replace('1.2.3.4', '5.6.7.8')], 'two.conf')]);
    await screen.findByText('نتیجهٔ وارد کردن فایل‌ها');
    expect(save.mock.calls.map((c) => c[0].name)).toEqual(['one', 'two']);
    expect(reload).toHaveBeenCalled();
    fireEvent.click(screen.getByText('رفتن به سرورها ←'));
    expect(ctl.state.screen).toBe('servers');
  });

  it('names each imported file\'s country, lists what was saved and refused, and never saves a server twice', async () => {
    const backend = new DemoBackend({ dev: true, speed: 1e6 });
    backend.configs = [{ id: 9, name: 'Stored', country: 'DE', conf }];
    render(<ConfigsScreen ctl={new RootController(backend, demoShell('linux'))} />);
    await screen.findByText('Stored');
    fireEvent.click(screen.getByText('افزودن کانفیگ'));
    const input = document.querySelector('input[type=file]') as HTMLInputElement;
    const other = (ip: string, host = ip) => conf.replace('1.2.3.4', host).replace('PublicKey = y', `PublicKey = k${ip}`);
    const files = [
      new File([conf], 'again.conf'), // the stored server, by endpoint and key
      new File([other('5.6.7.8')], 'tr-ist.conf'),
      new File([other('9.9.9.9', 'fra1.example.de')], 'server3.conf'),
      new File([other('8.8.8.8')], 'mine.conf'),
      new File([new Uint8Array([0x5b, 0xff, 0xfe])], 'broken.conf'),
      new File([other('5.6.7.8')], 'tr-ist copy.conf'), // a repeat within the batch
    ];
    Object.defineProperty(input, 'files', { value: files, configurable: true });
    fireEvent.change(input);
    await screen.findByText('نتیجهٔ وارد کردن فایل‌ها');
    expect(backend.configs.map((c) => [c.name, c.country])).toEqual([
      ['Stored', 'DE'], ['tr-ist', 'TR'], ['server3', 'DE'], ['mine', ''],
    ]);
    const rows = [...document.querySelectorAll('.import-outcome .config-row')].map((r) => r.textContent);
    expect(rows).toEqual([
      expect.stringContaining('ترکیه'),
      expect.stringContaining('آلمان'),
      expect.stringContaining('کشور نامشخص'),
      expect.stringContaining('«Stored»'),
      expect.stringContaining(NOT_TEXT),
      expect.stringContaining('«tr-ist»'),
    ]);
    expect(document.querySelector('.page-head .sub')!.textContent).toBe('۳ سرور ذخیره شد، ۳ فایل ذخیره نشد.');
  });
});
