import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { RootController } from '../controller';
import { DemoBackend } from '../backend/demo';
import { demoShell } from '../backend/host';
import { ConfigsScreen } from './Configs';

function setup() {
  const backend = new DemoBackend({ dev: true, speed: 1e6 });
  const ctl = new RootController(backend, demoShell('linux'));
  const reload = vi.spyOn(ctl, 'reloadServers');
  render(<ConfigsScreen ctl={ctl} />);
  return { backend, ctl, reload };
}

describe('configuration screen', () => {
  it('shows the core\'s message, keeps the fields, and saves the record untrimmed', async () => {
    const { backend, reload } = setup();
    await screen.findByText(/هنوز کانفیگی اضافه نشده/);
    fireEvent.click(screen.getByText('افزودن کانفیگ'));
    expect(screen.getByRole('heading', { name: 'افزودن کانفیگ' })).toBeTruthy();
    const name = screen.getByPlaceholderText('مثلاً آلمان — فرانکفورت') as HTMLInputElement;
    expect(document.activeElement).toBe(name);
    const conf = document.querySelector('textarea')!;
    expect(conf.placeholder.split('\n')).toHaveLength(9);
    expect((document.querySelector('select') as HTMLSelectElement).value).toBe('DE');
    fireEvent.input(name, { target: { value: ' Frankfurt ' } });
    fireEvent.input(conf, { target: { value: '[Interface]\nEndpoint = 1.2.3.4:51820' } });
    const save = vi.spyOn(backend, 'devSaveConfig');
    fireEvent.click(screen.getByText('ذخیره'));
    // the Latin part sits in its own isolate, so the message spans more than one node
    await waitFor(() => expect(document.querySelector('.error-box')?.textContent).toBe('کانفیگ بخش [Peer] ندارد'));
    expect(name.value).toBe(' Frankfurt ');
    expect(reload).not.toHaveBeenCalled();

    fireEvent.input(conf, { target: { value: '[Interface]\n[Peer]\n  endpoint= 1.2.3.4:51820' } });
    fireEvent.change(document.querySelector('select')!, { target: { value: '' } });
    fireEvent.click(screen.getByText('ذخیره'));
    await screen.findByText('1.2.3.4:51820');
    expect(save).toHaveBeenLastCalledWith({ id: null, name: ' Frankfurt ', country: '', conf: '[Interface]\n[Peer]\n  endpoint= 1.2.3.4:51820' });
    expect(reload).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.config-row .flag-missing')!.textContent).toBe('—');
  });

  it('edits a copy, deletes without asking, and shows "—" without an Endpoint line', async () => {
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
    fireEvent.click(screen.getAllByLabelText('حذف')[1]);
    await waitFor(() => expect(screen.queryByText('B')).toBeNull());
    expect(backend.configs.map((c) => c.id)).toEqual([3]);
    expect(reload).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByLabelText('بازگشت'));
    expect(ctl.state.screen).toBe('servers');
  });
});
