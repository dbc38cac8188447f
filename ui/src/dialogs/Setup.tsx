import type { SetupProgress } from '../backend/types';
import { Modal } from '../components/Modal';
import { IconCheck, IconCross, IconDownload, IconShield } from '../components/Icons';
import { toFa } from '../lib/format';
import { Mixed } from '../components/Mixed';

const STAGES: Record<string, { title: string; icon: 'shield' | 'download' | 'check' | 'cross' }> = {
  checking: { title: 'بررسی موتور اتصال', icon: 'shield' },
  downloading: { title: 'دانلود موتور اتصال', icon: 'download' },
  verifying: { title: 'بررسی امنیتی فایل', icon: 'shield' },
  installing: { title: 'نصب خودکار', icon: 'shield' },
  done: { title: 'آماده شد', icon: 'check' },
  error: { title: 'نصب ناموفق بود', icon: 'cross' },
};

/** Said when the core's message is not Persian: the player never reads a client's English. */
export const SETUP_FAILED_TEXT = 'نصب موتور اتصال کامل نشد. اینترنت را بررسی کنید و دوباره تلاش کنید.';

// The core's failure says when to pick a file; this says what the pick is held to.
const PICK_HINT = 'فایل نصبی که انتخاب کنید با امضای نسخهٔ ۳.۴.۸.۱ موتور WireSock سنجیده می‌شود؛ فایل دیگری اجرا نمی‌شود.';

export function setupPercent(p: SetupProgress): number {
  return Math.round((p.progress ?? 0) * 100);
}

/** Until the installer starts the setup can be left; after that only Windows' prompt decides. */
export function setupCancellable(p: SetupProgress): boolean {
  return p.stage === 'downloading' || p.stage === 'verifying' || p.stage === 'checking';
}

interface Props {
  p: SetupProgress;
  onClose: () => void;
  onCancel: () => void;
  onRetry: () => void;
  onPick: () => void;
}

export function SetupDialog({ p, onClose, onCancel, onRetry, onPick }: Props) {
  const row = STAGES[p.stage] ?? STAGES.checking;
  const failed = p.stage === 'error';
  const final = p.stage === 'done' || failed;
  const cancellable = setupCancellable(p);
  const pct = setupPercent(p);
  const tone = p.stage === 'done' ? 'good' : failed ? 'bad' : 'accent';
  const Icon = { shield: IconShield, download: IconDownload, check: IconCheck, cross: IconCross }[row.icon];
  const message = failed && !/[\u0600-\u06FF]/.test(p.message) ? SETUP_FAILED_TEXT : p.message;
  return (
    // Below the title bar: the window can still be moved, minimised or hidden meanwhile.
    <Modal layer={20} centred belowBar label={row.title} onEscape={final ? onClose : cancellable ? onCancel : undefined}>
      <span class={`icon-tile ${tone}`}>
        <Icon size={26} />
      </span>
      <h2>{row.title}</h2>
      <p class="dialog-text" role={failed ? 'alert' : undefined}>
        <Mixed text={message} />
      </p>
      {!final &&
        (p.stage === 'downloading' ? (
          <div class="bar" role="progressbar" aria-label={row.title} aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
            <span class="bar-fill" style={{ width: `${pct}%` }} />
          </div>
        ) : (
          <div class="bar indeterminate" role="progressbar" aria-label={row.title}>
            <span class="bar-fill" />
          </div>
        ))}
      {p.stage === 'downloading' && <p class="percent">{toFa(pct)}٪</p>}
      {!final && <p class="note">فقط برای اولین اتصال لازم است — نصب کاملاً خودکار انجام می‌شود و تنها تأیید دسترسی ویندوز را می‌پرسد.</p>}
      {cancellable && (
        <button type="button" class="btn full" onClick={onCancel}>
          لغو
        </button>
      )}
      {failed && (
        <>
          <p class="note">
            <Mixed text={PICK_HINT} />
          </p>
          <div class="dialog-actions stack">
            <button type="button" class="btn primary full" onClick={onRetry}>
              تلاش دوباره
            </button>
            <button type="button" class="btn full" onClick={onPick}>
              انتخاب فایل نصب
            </button>
            <button type="button" class="btn full" onClick={onClose}>
              بستن
            </button>
          </div>
        </>
      )}
      {p.stage === 'done' && (
        <button type="button" class="btn primary full" onClick={onClose}>
          ادامه
        </button>
      )}
    </Modal>
  );
}
