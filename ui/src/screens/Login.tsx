import { useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import type { Backend } from '../backend/types';
import { errorText } from '../backend/types';
import { Mark, Spinner } from '../components/Drawings';
import { ErrorBox } from '../components/Modal';
import { IconLock, IconMail, IconPhone } from '../components/Icons';
import { normaliseDigits } from '../lib/lists';

type Step = 'phone' | 'code' | 'profile' | 'password';
const EMPTY = ['', '', '', ''];

function Field({ label, note, icon, children }: { label: string; note?: string; icon: ComponentChildren; children: ComponentChildren }) {
  return (
    <label class="field">
      <span class="field-label">
        {label}
        {note && <small class="field-note">{note}</small>}
      </span>
      <span class="input-wrap">
        <span class="input-icon">{icon}</span>
        {children}
      </span>
    </label>
  );
}

function Submit({ busy, label, disabled }: { busy: boolean; label: string; disabled?: boolean }) {
  return (
    <button type="submit" class="btn primary full" disabled={busy || disabled}>
      {busy ? <Spinner size={18} /> : label}
    </button>
  );
}

export function LoginScreen({ backend, onSignedIn }: { backend: Backend; onSignedIn: () => void }) {
  const [step, setStep] = useState<Step>('phone');
  const [phone, setPhone] = useState('');
  const [password, setPassword] = useState('');
  const [username, setUsername] = useState('');
  const [referral, setReferral] = useState('');
  const [token, setToken] = useState('');
  const [digits, setDigits] = useState<string[]>(EMPTY);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  const busyRef = useRef(false);
  const phoneRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (step === 'phone') phoneRef.current?.focus();
  }, [step]);

  const focusFirstSoon = () => setTimeout(() => boxes.current[0]?.focus(), 20);
  const setBusyBoth = (b: boolean) => {
    busyRef.current = b;
    setBusy(b);
  };

  async function requestCode() {
    setBusyBoth(true);
    setError('');
    try {
      await backend.requestCode(phone.trim());
      setDigits(EMPTY);
      setStep('code');
      focusFirstSoon();
    } catch (e) {
      setError(errorText(e));
    }
    setBusyBoth(false);
  }

  async function verify(code: string) {
    if (busyRef.current || !/^[0-9]{4}$/.test(code)) return;
    setBusyBoth(true);
    setError('');
    let failure: string | null = null;
    try {
      const r = await backend.verifyCode(phone.trim(), code);
      if (r.registrationRequired) {
        setToken(r.verificationToken ?? '');
        setStep('profile');
      } else if (r.user) {
        setBusyBoth(false);
        onSignedIn();
        return;
      } else failure = 'پاسخ ورود نامعتبر است';
    } catch (e) {
      failure = errorText(e);
    }
    if (failure !== null) {
      setDigits(EMPTY);
      setError(failure);
      focusFirstSoon();
    }
    setBusyBoth(false);
  }

  function onBox(i: number, value: string, el: HTMLInputElement) {
    const norm = normaliseDigits(value);
    const ch = norm.slice(-1);
    const next = [...digits];
    next[i] = ch;
    setDigits(next);
    el.value = ch;
    if (ch && i < 3) boxes.current[i + 1]?.focus();
    if (next.every((d) => d.length === 1)) void verify(next.join(''));
  }

  function onKeyDown(i: number, e: KeyboardEvent) {
    if (e.key === 'Backspace' && !digits[i] && i > 0) {
      e.preventDefault();
      const next = [...digits];
      next[i - 1] = '';
      setDigits(next);
      boxes.current[i - 1]?.focus();
    }
  }

  function onPaste(e: ClipboardEvent) {
    const got = normaliseDigits(e.clipboardData?.getData('text') ?? '').slice(0, 4);
    if (!got) return;
    e.preventDefault();
    const next = [0, 1, 2, 3].map((k) => got[k] ?? '');
    setDigits(next);
    boxes.current[Math.min(got.length, 4) - 1]?.focus();
    if (got.length === 4) void verify(got);
  }

  async function run(fn: () => Promise<unknown>, done: () => void) {
    setBusyBoth(true);
    setError('');
    try {
      await fn();
      setBusyBoth(false);
      done();
      return;
    } catch (e) {
      setError(errorText(e));
    }
    setBusyBoth(false);
  }

  const phoneField = (focus: boolean) => (
    <Field label="شماره موبایل" icon={<IconPhone size={16} />}>
      <input
        ref={focus ? phoneRef : undefined}
        class="input ltr"
        type="tel"
        inputMode="tel"
        autoComplete="tel"
        required
        placeholder="09123456789"
        value={phone}
        onInput={(e) => setPhone(e.currentTarget.value)}
      />
    </Field>
  );

  let body;
  if (step === 'phone') {
    body = (
      <form onSubmit={(e) => { e.preventDefault(); void requestCode(); }}>
        {phoneField(true)}
        <ErrorBox text={error} />
        <Submit busy={busy} label="دریافت کد تأیید" />
        <button type="button" class="link" onClick={() => setStep('password')}>ورود با رمز عبور</button>
      </form>
    );
  } else if (step === 'code') {
    const full = digits.every((d) => d.length === 1);
    body = (
      <form onSubmit={(e) => { e.preventDefault(); void verify(digits.join('')); }}>
        <p class="hint">کد چهاررقمی ارسال‌شده را وارد کنید</p>
        <div class="code-boxes" dir="ltr">
          {digits.map((d, i) => (
            <input
              key={i}
              ref={(el) => { boxes.current[i] = el; }}
              class="code-box"
              inputMode="numeric"
              autoComplete={i === 0 ? 'one-time-code' : 'off'}
              aria-label={`رقم ${i + 1}`}
              value={d}
              onInput={(e) => onBox(i, e.currentTarget.value, e.currentTarget)}
              onKeyDown={(e) => onKeyDown(i, e)}
              onPaste={onPaste}
            />
          ))}
        </div>
        <ErrorBox text={error} />
        <Submit busy={busy} label="تأیید کد" disabled={!full} />
        <button type="button" class="link" onClick={() => void requestCode()}>ارسال مجدد کد</button>
      </form>
    );
  } else if (step === 'profile') {
    body = (
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void run(() => backend.completeRegistration({ phone: phone.trim(), verificationToken: token, username, password, referralCode: referral }), onSignedIn);
        }}
      >
        <p class="hint">شماره شما تأیید شد؛ حساب را کامل کنید.</p>
        <Field label="نام کاربری" icon={<IconMail size={16} />}>
          <input class="input ltr" required pattern=".{3,24}" maxLength={24} autoComplete="username" placeholder="velk_gamer" value={username} onInput={(e) => setUsername(e.currentTarget.value)} />
        </Field>
        <Field label="رمز عبور" note="اختیاری" icon={<IconLock size={16} />}>
          <input
            class="input ltr"
            type="password"
            autoComplete="new-password"
            pattern=".{8,}"
            value={password}
            onInput={(e) => setPassword(e.currentTarget.value)}
          />
        </Field>
        <Field label="کد دعوت" note="اختیاری" icon={<IconMail size={16} />}>
          <input class="input ltr" placeholder="VK1234ABCD" value={referral} onInput={(e) => { const v = e.currentTarget.value.toUpperCase(); e.currentTarget.value = v; setReferral(v); }} />
        </Field>
        <ErrorBox text={error} />
        <Submit busy={busy} label="ایجاد حساب" />
      </form>
    );
  } else {
    body = (
      <form onSubmit={(e) => { e.preventDefault(); void run(() => backend.login(phone.trim(), password), onSignedIn); }}>
        {phoneField(false)}
        <Field label="رمز عبور" icon={<IconLock size={16} />}>
          <input class="input ltr" type="password" required autoComplete="current-password" value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
        </Field>
        <ErrorBox text={error} />
        <Submit busy={busy} label="ورود" />
        <button type="button" class="link" onClick={() => setStep('phone')}>ورود با کد پیامکی</button>
      </form>
    );
  }

  return (
    <div class="center-wrap">
      <div class="card-panel login-card">
        <Mark size={56} class="mark-glow" />
        <h1 class="brand-title">ولکور</h1>
        <p class="sub">پینگ کمتر، بازی روان‌تر</p>
        {body}
      </div>
    </div>
  );
}
