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

export function setupPercent(p: SetupProgress): number {
  return Math.round((p.progress ?? 0) * 100);
}

export function SetupDialog({ p, onClose }: { p: SetupProgress; onClose: () => void }) {
  const row = STAGES[p.stage] ?? STAGES.checking;
  const final = p.stage === 'done' || p.stage === 'error';
  const pct = setupPercent(p);
  const tone = p.stage === 'done' ? 'good' : p.stage === 'error' ? 'bad' : 'accent';
  const Icon = { shield: IconShield, download: IconDownload, check: IconCheck, cross: IconCross }[row.icon];
  return (
    <Modal layer={20} centred label={row.title}>
      <span class={`icon-tile ${tone}`}>
        <Icon size={26} />
      </span>
      <h2>{row.title}</h2>
      <p class="dialog-text">
        <Mixed text={p.message} />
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
      {final && (
        <button type="button" class="btn primary full" onClick={onClose}>
          {p.stage === 'done' ? 'ادامه' : 'متوجه شدم'}
        </button>
      )}
    </Modal>
  );
}
