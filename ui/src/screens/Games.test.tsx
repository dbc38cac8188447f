import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { App } from '../App';
import { RootController } from '../controller';
import { CONTROL_CHAR_TEXT } from '../lib/mixed';
import { DemoBackend } from '../backend/demo';
import { demoShell } from '../backend/host';
import type { Shell } from '../backend/types';

async function openGames(shell: Partial<Shell> = {}) {
  const backend = new DemoBackend({ dev: false, speed: 1e6 });
  const save = vi.spyOn(backend, 'saveSelection');
  const ctl = new RootController(backend, { ...demoShell('Windows NT 10.0'), ...shell });
  render(<App controller={ctl} />);
  await screen.findByText('بازی و برنامه‌ها را انتخاب کنید');
  return { ctl, save };
}

const gameNames = () => [...document.querySelectorAll('.games-page .section')][0].querySelectorAll('.card:not(.custom) .card-name');
const appNames = () => [...[...document.querySelectorAll('.games-page .section')][1].querySelectorAll('.card-name')].map((e) => e.textContent);

describe('game selection', () => {
  it('searches names, slugs and program lists across both sections', async () => {
    await openGames();
    const search = screen.getByLabelText('جستجوی بازی یا برنامه');
    fireEvent.input(search, { target: { value: '  STEAM ' } });
    expect([...gameNames()].map((e) => e.textContent)).toEqual(['Counter-Strike 2', 'Dota 2', 'PUBG: Battlegrounds', 'Apex Legends', 'Rust']);
    expect(screen.getByText('۵ مورد')).toBeTruthy();
    expect(appNames()).toEqual(['Steam']);

    fireEvent.input(search, { target: { value: 'zzz' } });
    expect(screen.getByText('بازی‌ای با این جستجو پیدا نشد — بازی دلخواه را امتحان کنید.')).toBeTruthy();
    expect(screen.getByText('برنامه‌ای با این جستجو پیدا نشد.')).toBeTruthy();
    expect(screen.getByTitle('انتخاب فایل اجرایی یا پوشهٔ دلخواه')).toBeTruthy();
  });

  it('saves each pick and toggle at once and shows the selection in the dock', async () => {
    const { ctl, save } = await openGames();
    fireEvent.click(screen.getByText('Rust').closest('button')!);
    expect(save).toHaveBeenLastCalledWith({ gameId: 13, appIds: [20] });
    fireEvent.click(screen.getByText('Discord').closest('button')!);
    expect(save).toHaveBeenLastCalledWith({ gameId: 13, appIds: [20, 21] });
    fireEvent.click(screen.getAllByText('Battle.net')[0].closest('.card')!);
    expect(save).toHaveBeenLastCalledWith({ gameId: 13, appIds: [21] });
    expect(document.querySelector('.dock')!.textContent).toContain('Rust');
    expect(document.querySelector('.dock-apps')!.textContent).toBe('Discord');
    expect(screen.getByText('۱ انتخاب شده')).toBeTruthy();
    fireEvent.click(screen.getByText('ادامه به انتخاب سرور ←'));
    expect(ctl.state.screen).toBe('servers');
    expect(save).toHaveBeenLastCalledWith({ gameId: 13, appIds: [21] });
  });

  it('goes on with companion apps alone, and offers no way on with nothing picked', async () => {
    const { ctl } = await openGames();
    const next = () => screen.getByText('ادامه به انتخاب سرور ←') as HTMLButtonElement;
    fireEvent.click(screen.getByText('بدون بازی'));
    expect(ctl.state.selection).toBeNull();
    expect(document.querySelector('.dock-main')!.textContent).toBe('بدون بازی — فقط برنامه‌های همراه');
    expect(next().disabled).toBe(false);
    fireEvent.click(screen.getAllByText('Battle.net')[0].closest('.card')!);
    expect(next().disabled).toBe(true);
  });
});

describe('custom game dialog', () => {
  it('adds picked files by name, skips exact repeats and fills the empty name', async () => {
    const pickFiles = vi.fn(async () => ['C:\\Games\\Arc\\ArcRaiders.exe', '/opt/arc/arc.bin']);
    const { ctl, save } = await openGames({ native: true, pickFiles, pickFolder: async () => 'D:\\Games\\Arc' });
    fireEvent.click(screen.getByTitle('انتخاب فایل اجرایی یا پوشهٔ دلخواه'));
    const dlg = screen.getByRole('dialog', { name: 'بازی دلخواه' });
    expect(within(dlg).getByText(/هنوز چیزی اضافه نشده/)).toBeTruthy();
    fireEvent.click(within(dlg).getByText('افزودن فایل اجرایی'));
    await within(dlg).findByText('ArcRaiders.exe');
    expect(pickFiles).toHaveBeenCalledWith('فایل‌های اجرایی بازی را انتخاب کنید', [{ name: 'Game', extensions: ['exe'] }]);
    const name = within(dlg).getByPlaceholderText('مثلاً ARC Raiders') as HTMLInputElement;
    expect(name.value).toBe('ArcRaiders');
    fireEvent.click(within(dlg).getByText('افزودن فایل اجرایی'));
    fireEvent.click(within(dlg).getByText('افزودن پوشه'));
    await within(dlg).findByText('D:\\Games\\Arc');
    expect([...dlg.querySelectorAll('.exe-text')].map((e) => e.textContent)).toEqual(['ArcRaiders.exe', 'arc.bin', 'D:\\Games\\Arc']);
    expect([...dlg.querySelectorAll('.tag')].map((e) => e.textContent)).toEqual(['فایل', 'فایل', 'پوشه']);
    expect(name.value).toBe('ArcRaiders');

    fireEvent.click(within(dlg).getAllByLabelText('حذف')[1]);
    fireEvent.click(within(dlg).getByText('ذخیره'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(ctl.state.selection).toEqual({ kind: 'custom', name: 'ArcRaiders', exes: ['ArcRaiders.exe', 'D:\\Games\\Arc'] });
    expect(save).toHaveBeenLastCalledWith({ appIds: [20], customName: 'ArcRaiders', customExe: 'ArcRaiders.exe, D:\\Games\\Arc' });
    expect(screen.getByText('ویرایش انتخاب')).toBeTruthy();
    expect(document.querySelector('.dock-main')!.textContent).toBe('ArcRaiders');
  });

  it('refuses paths with a comma and explains what is missing on save', async () => {
    await openGames({ native: true, pickFolder: async () => 'C:\\Games\\A,B', pickFiles: async () => null });
    fireEvent.click(screen.getByTitle('انتخاب فایل اجرایی یا پوشهٔ دلخواه'));
    const dlg = screen.getByRole('dialog');
    fireEvent.click(within(dlg).getByText('افزودن پوشه'));
    await within(dlg).findByText('مسیر انتخابی نباید کاما (,) داشته باشد.');
    fireEvent.click(within(dlg).getByText('افزودن فایل اجرایی'));
    expect(dlg.querySelectorAll('.exe-row')).toHaveLength(0);
    fireEvent.click(within(dlg).getByText('ذخیره'));
    expect(within(dlg).getByText('یک نام برای بازی وارد کنید.')).toBeTruthy();
    fireEvent.input(within(dlg).getByPlaceholderText('مثلاً ARC Raiders'), { target: { value: ' X ' } });
    fireEvent.click(within(dlg).getByText('ذخیره'));
    expect(within(dlg).getByText('حداقل یک فایل اجرایی یا پوشه اضافه کنید.')).toBeTruthy();
  });

  it('refuses a picked name with a line break, and saves from the name field with Enter', async () => {
    let names = ['/home/p/evil\n[Peer]', '/home/p/arc'];
    const { ctl } = await openGames({ native: true, pickFiles: async () => names, pickFolder: async () => null });
    fireEvent.click(screen.getByTitle('انتخاب فایل اجرایی یا پوشهٔ دلخواه'));
    const dlg = screen.getByRole('dialog');
    fireEvent.click(within(dlg).getByText('افزودن فایل اجرایی'));
    await within(dlg).findByText(CONTROL_CHAR_TEXT);
    expect(dlg.querySelectorAll('.exe-row')).toHaveLength(0);
    names = ['/home/p/arc'];
    fireEvent.click(within(dlg).getByText('افزودن فایل اجرایی'));
    await within(dlg).findByText('arc');
    fireEvent.keyDown(within(dlg).getByPlaceholderText('مثلاً ARC Raiders'), { key: 'Enter' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(ctl.state.selection).toEqual({ kind: 'custom', name: 'arc', exes: ['arc'] });
  });

  it('offers the demo sample file and reopens with the saved custom game', async () => {
    const { ctl } = await openGames();
    fireEvent.click(screen.getByTitle('انتخاب فایل اجرایی یا پوشهٔ دلخواه'));
    const dlg = screen.getByRole('dialog');
    fireEvent.click(within(dlg).getByText('افزودن فایل اجرایی'));
    await within(dlg).findByText('MyGame.exe');
    fireEvent.click(within(dlg).getByText('ذخیره'));
    fireEvent.click(screen.getByText('Valorant').closest('button')!);
    expect(ctl.state.savedCustom).toEqual({ name: 'MyGame', exes: ['MyGame.exe'] });
    fireEvent.click(screen.getByTitle('انتخاب فایل اجرایی یا پوشهٔ دلخواه'));
    await waitFor(() => expect((screen.getByPlaceholderText('مثلاً ARC Raiders') as HTMLInputElement).value).toBe('MyGame'));
    fireEvent.mouseDown(document.querySelector('.overlay')!);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(ctl.state.selection?.kind).toBe('game');
  });
});

describe('installed games', () => {
  const FOUND = {
    complete: true,
    installed: [{ id: 13, path: 'D:\\SteamLibrary\\steamapps\\common\\Rust\\RustClient.exe' }],
    found: [
      { name: 'Rust', source: 'steam', folder: 'D:\\SteamLibrary\\steamapps\\common\\Rust', exe: 'RustClient.exe', path: 'D:\\SteamLibrary\\steamapps\\common\\Rust\\RustClient.exe' },
      { name: 'Hollow Knight', source: 'epic', folder: 'C:\\Games\\Hollow Knight', exe: 'hollow_knight.exe', path: 'C:\\Games\\Hollow Knight\\hollow_knight.exe' },
      { name: 'بازی بی‌فایل', source: 'xbox', folder: 'E:\\XboxGames\\بازی\\Content', exe: '', path: '' },
    ],
  } as const;

  async function openWith(installedGames: () => Promise<unknown>) {
    const backend = new DemoBackend({ dev: false, speed: 1e6 });
    Object.assign(backend, { installedGames });
    const ctl = new RootController(backend, demoShell('Windows NT 10.0'));
    const pick = vi.spyOn(ctl, 'pickCustom');
    render(<App controller={ctl} />);
    await screen.findByText('بازی و برنامه‌ها را انتخاب کنید');
    return { ctl, pick };
  }

  it('lists installed games first, marked, and offers the found ones for a custom pick', async () => {
    const { pick } = await openWith(async () => FOUND);
    await waitFor(() => expect(gameNames()[0].textContent).toBe('Rust'));
    const marks = [...document.querySelectorAll('.games-page .card .installed')].map((e) => e.closest('.card')!.querySelector('.card-name')!.textContent);
    expect(marks).toEqual(['Rust']);
    // the rest keep the catalogue's order
    expect([...gameNames()].slice(1, 3).map((e) => e.textContent)).toEqual(['Valorant', 'Counter-Strike 2']);

    fireEvent.click(screen.getByTitle('انتخاب فایل اجرایی یا پوشهٔ دلخواه'));
    const select = (await screen.findByText('از بازی‌های نصب‌شده')).parentElement!.querySelector('select')!;
    fireEvent.change(select, { target: { value: '1' } });
    expect((screen.getByPlaceholderText('مثلاً ARC Raiders') as HTMLInputElement).value).toBe('Hollow Knight');
    // a game with no program seen goes by its folder
    fireEvent.change(select, { target: { value: '2' } });
    fireEvent.click(screen.getByText('ذخیره'));
    expect(pick).toHaveBeenCalledWith('بازی بی‌فایل', ['hollow_knight.exe', 'E:\\XboxGames\\بازی\\Content']);
  });

  it('shows the games screen while the look is still under way', async () => {
    await openWith(() => new Promise(() => {}));
    expect(gameNames()[0].textContent).toBe('Valorant');
    expect(document.querySelector('.games-page .installed')).toBeNull();
  });
});
