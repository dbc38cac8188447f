import { Fragment } from 'preact';
import { hasRoute, type RootController, type RootState, type Screen } from '../controller';
import { Mark } from './Drawings';
import { IconDownload, IconGear, IconMinus, IconSignOut, IconCross } from './Icons';

export const VERSION = '1.2.1';

const STEPS: { id: Screen; label: string; num: string }[] = [
  { id: 'games', label: 'انتخاب', num: '۱' },
  { id: 'servers', label: 'سرور', num: '۲' },
  { id: 'connection', label: 'اتصال', num: '۳' },
];

function currentStep(screen: Screen): number {
  if (screen === 'games') return 0;
  if (screen === 'servers' || screen === 'configs') return 1;
  if (screen === 'connection') return 2;
  return -1;
}

export function TitleBar({ s, ctl }: { s: RootState; ctl: RootController }) {
  const step = currentStep(s.screen);
  const signedIn = !['boot', 'offline', 'login'].includes(s.screen);
  const enabled = [true, hasRoute(s), hasRoute(s) && !!s.selectedServer];
  const ignore = (p: Promise<void>) => void p.catch(() => {});
  return (
    <header class="titlebar" data-drag-region>
      <div class="brand">
        <Mark size={24} />
        <span class="brand-name">ولکور</span>
        {(s.tunnelState === 'connected' || s.reconnect) && (
          <button
            type="button"
            class={`live-badge${s.reconnect ? ' reconnecting' : ''}`}
            data-no-drag
            title="بازگشت به صفحه اتصال"
            onClick={() => ctl.set({ screen: 'connection' })}
          >
            <span class="live-dot" />
            {s.reconnect ? 'در حال اتصال مجدد…' : 'متصل'}
          </button>
        )}
      </div>
      <div class="steps-slot">
        {step >= 0 && (
          <nav class="steps" aria-label="مراحل" data-no-drag>
            {STEPS.map((st, i) => (
              <Fragment key={st.id}>
                {i > 0 && <span class={`step-line${i <= step ? ' done' : ''}`} aria-hidden="true" />}
                <button
                  type="button"
                  class={`step ${i === step ? 'active' : i < step ? 'done' : 'todo'}`}
                  aria-current={i === step ? 'step' : undefined}
                  disabled={!enabled[i]}
                  onClick={() => ctl.set({ screen: st.id })}
                >
                  <span class="step-num">{st.num}</span>
                  <span class="step-label">{st.label}</span>
                </button>
              </Fragment>
            ))}
          </nav>
        )}
      </div>
      <div class="actions" data-no-drag>
        {signedIn && (
          <>
            <button type="button" class="tb-btn" title="تنظیمات" aria-label="تنظیمات" onClick={() => ctl.set({ settingsOpen: true })}>
              <IconGear />
            </button>
            {!s.devMode && (
              <button type="button" class="tb-btn" title="خروج از حساب" aria-label="خروج از حساب" onClick={() => ctl.set({ signOutConfirmOpen: true })}>
                <IconSignOut />
              </button>
            )}
            <span class="tb-sep" />
          </>
        )}
        {s.pendingUpdate && (
          <button
            type="button"
            class="update-btn"
            title={`دریافت نسخه ${s.pendingUpdate.version}`}
            aria-label={`به‌روزرسانی به نسخه ${s.pendingUpdate.version}`}
            onClick={() => ctl.set({ updateDialogOpen: true })}
          >
            <IconDownload size={15} />
            به‌روزرسانی
          </button>
        )}
        <span class="version ltr">v{VERSION}</span>
        <button type="button" class="tb-btn" title="کوچک‌کردن" aria-label="کوچک‌کردن" onClick={() => ignore(ctl.shell.minimize())}>
          <IconMinus />
        </button>
        <button type="button" class="tb-btn close" title="بستن (ادامه در پس‌زمینه)" aria-label="بستن" onClick={() => ignore(ctl.shell.hide())}>
          <IconCross />
        </button>
      </div>
    </header>
  );
}
