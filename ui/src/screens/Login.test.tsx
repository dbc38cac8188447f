import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { LoginScreen } from './Login';
import { DemoBackend } from '../backend/demo';

function setup() {
  const backend = new DemoBackend({ dev: false, speed: 1e6 });
  const verify = vi.spyOn(backend, 'verifyCode');
  const onSignedIn = vi.fn();
  render(<LoginScreen backend={backend} onSignedIn={onSignedIn} />);
  return { backend, verify, onSignedIn };
}

async function toCodeStep() {
  const ctx = setup();
  fireEvent.input(screen.getByPlaceholderText('09123456789'), { target: { value: ' 0912 ' } });
  fireEvent.click(screen.getByText('دریافت کد تأیید'));
  await screen.findByText('کد چهاررقمی ارسال‌شده را وارد کنید');
  const boxes = screen.getAllByRole('textbox').filter((e) => e.classList.contains('code-box')) as HTMLInputElement[];
  await waitFor(() => expect(document.activeElement).toBe(boxes[0]));
  return { ...ctx, boxes };
}

function paste(el: HTMLElement, text: string) {
  const ev = new Event('paste', { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown };
  ev.clipboardData = { getData: () => text };
  el.dispatchEvent(ev);
  return ev;
}

describe('code boxes', () => {
  it('moves on with each digit and verifies the fourth at once, sending the trimmed phone', async () => {
    const { boxes, verify, onSignedIn } = await toCodeStep();
    for (const [i, d] of ['1', '۲', '3', '4'].entries()) fireEvent.input(boxes[i], { target: { value: d } });
    expect(boxes.map((b) => b.value)).toEqual(['1', '2', '3', '4']);
    expect(verify).toHaveBeenCalledWith('0912', '1234');
    await waitFor(() => expect(onSignedIn).toHaveBeenCalled());
  });

  it('keeps a typed letter out and stays in the box', async () => {
    const { boxes } = await toCodeStep();
    boxes[1].focus();
    fireEvent.input(boxes[1], { target: { value: 'a' } });
    expect(boxes[1].value).toBe('');
    expect(document.activeElement).toBe(boxes[1]);
  });

  it('pastes Persian digits into all four boxes and verifies', async () => {
    const { boxes, verify } = await toCodeStep();
    let ev!: Event;
    act(() => void (ev = paste(boxes[2], '۱۲۳۴')));
    expect(ev.defaultPrevented).toBe(true);
    expect(boxes.map((b) => b.value)).toEqual(['1', '2', '3', '4']);
    expect(verify).toHaveBeenCalledWith('0912', '1234');
  });

  it('fills only the pasted digits, focuses the last one and waits', async () => {
    const { boxes, verify } = await toCodeStep();
    act(() => void paste(boxes[0], 'ab7c9'));
    expect(boxes.map((b) => b.value)).toEqual(['7', '9', '', '']);
    expect(document.activeElement).toBe(boxes[1]);
    expect(verify).not.toHaveBeenCalled();
    expect(paste(boxes[0], 'no digits').defaultPrevented).toBe(false);
  });

  it('steps back on backspace in an empty box, and does nothing in the first', async () => {
    const { boxes } = await toCodeStep();
    fireEvent.input(boxes[0], { target: { value: '5' } });
    expect(document.activeElement).toBe(boxes[1]);
    fireEvent.keyDown(boxes[1], { key: 'Backspace' });
    expect(boxes[0].value).toBe('');
    expect(document.activeElement).toBe(boxes[0]);
    fireEvent.keyDown(boxes[0], { key: 'Backspace' });
    expect(document.activeElement).toBe(boxes[0]);
  });

  it('empties the boxes and refocuses the first after a refused code', async () => {
    const { boxes, backend } = await toCodeStep();
    backend.verifyCode = async () => Promise.reject('کد وارد شده صحیح نیست');
    act(() => void paste(boxes[3], '1111'));
    expect(await screen.findByText('کد وارد شده صحیح نیست')).toBeTruthy();
    expect(boxes.map((b) => b.value)).toEqual(['', '', '', '']);
    await waitFor(() => expect(document.activeElement).toBe(boxes[0]));
  });

  it('treats a reply with neither registration nor user as invalid', async () => {
    const { boxes, backend, onSignedIn } = await toCodeStep();
    backend.verifyCode = async () => ({ token: 'x' });
    act(() => void paste(boxes[0], '1234'));
    expect(await screen.findByText('پاسخ ورود نامعتبر است')).toBeTruthy();
    expect(onSignedIn).not.toHaveBeenCalled();
  });
});

describe('sign-in card', () => {
  it('registers with empty optional fields sent as empty texts and the referral code in upper case', async () => {
    const { boxes, backend, onSignedIn } = await toCodeStep();
    backend.verifyCode = async () => ({ registrationRequired: true, verificationToken: 'vt' });
    const complete = vi.spyOn(backend, 'completeRegistration');
    act(() => void paste(boxes[0], '1234'));
    await screen.findByText('شماره شما تأیید شد؛ حساب را کامل کنید.');
    const user = screen.getByPlaceholderText('velk_gamer') as HTMLInputElement;
    const create = screen.getByText('ایجاد حساب').closest('button')!;
    const form = create.closest('form')!;
    fireEvent.input(user, { target: { value: 'ab' } });
    expect(form.checkValidity()).toBe(false);
    fireEvent.input(user, { target: { value: 'gamer' } });
    const pass = document.querySelector('input[autocomplete="new-password"]') as HTMLInputElement;
    fireEvent.input(pass, { target: { value: '1234567' } });
    expect(form.checkValidity()).toBe(false);
    fireEvent.input(pass, { target: { value: '' } });
    expect(form.checkValidity()).toBe(true);
    const ref = screen.getByPlaceholderText('VK1234ABCD') as HTMLInputElement;
    fireEvent.input(ref, { target: { value: 'vk12ab' } });
    expect(ref.value).toBe('VK12AB');
    fireEvent.input(ref, { target: { value: '' } });
    fireEvent.submit(form);
    await waitFor(() => expect(onSignedIn).toHaveBeenCalled());
    expect(complete).toHaveBeenCalledWith({ phone: '0912', verificationToken: 'vt', username: 'gamer', password: '', referralCode: '' });
  });

  it('keeps an error from the phone step on the password step until the next request', async () => {
    const { backend, onSignedIn } = setup();
    backend.requestCode = async () => Promise.reject('شماره موبایل معتبر نیست');
    fireEvent.input(screen.getByPlaceholderText('09123456789'), { target: { value: 'x' } });
    fireEvent.click(screen.getByText('دریافت کد تأیید'));
    await screen.findByText('شماره موبایل معتبر نیست');
    fireEvent.click(screen.getByText('ورود با رمز عبور'));
    expect(screen.getByText('شماره موبایل معتبر نیست')).toBeTruthy();
    expect((screen.getByPlaceholderText('09123456789') as HTMLInputElement).value).toBe('x');
    const login = vi.spyOn(backend, 'login');
    fireEvent.input(document.querySelector('input[type="password"]')!, { target: { value: 'pw' } });
    fireEvent.click(screen.getByText('ورود'));
    expect(screen.queryByText('شماره موبایل معتبر نیست')).toBeNull();
    await waitFor(() => expect(onSignedIn).toHaveBeenCalled());
    expect(login).toHaveBeenCalledWith('x', 'pw');
  });
});
