import { useEffect, useRef, useState } from 'preact/hooks';
import type { PendingUpdate, Shell } from '../backend/types';
import { Spinner } from '../components/Drawings';
import { ErrorBox, Modal } from '../components/Modal';
import { IconCross, IconDownload } from '../components/Icons';
import { toFa } from '../lib/format';

type Phase = 'asking' | 'downloading' | 'installing' | 'failed';

interface Props {
  update: PendingUpdate;
  shell: Shell;
  /** "later" and, after a failure, "continue with this version". */
  onContinue: () => void;
  /** Before the install: the core notes the tunnel, to bring it back after the restart. */
  onInstalling?: () => Promise<void>;
  /** The install did not happen: what onInstalling noted is dropped. */
  onFailed?: () => void;
  /** Found at start: asked first, with "later"; from the title bar's button it starts at once. */
  ask?: boolean;
}

export function UpdateDialog({ update, shell, onContinue, onInstalling, onFailed, ask }: Props) {
  const [phase, setPhase] = useState<Phase>(ask ? 'asking' : 'downloading');
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState('');
  const running = useRef(false);

  async function attempt() {
    if (running.current) return;
    running.current = true;
    setPhase('downloading');
    setError('');
    setPercent(null);
    let total = 0;
    let received = 0;
    try {
      await onInstalling?.().catch(() => {});
      await update.downloadAndInstall((e) => {
        if (e.event === 'Started') total = e.contentLength ?? 0;
        else if (e.event === 'Progress') {
          received += e.chunkLength;
          if (total) setPercent(Math.min(100, Math.round((received / total) * 100)));
        } else setPhase('installing');
      });
      await shell.relaunch();
    } catch (e) {
      running.current = false;
      onFailed?.();
      setPhase('failed');
      // The host says what happened in Persian (a declined install prompt, a refused
      // package); anything else, a transport's own English among it, is most likely the
      // connection.
      setError(
        typeof e === 'string' && /[\u0600-\u06FF]/.test(e)
          ? e
          : 'دریافت به‌روزرسانی کامل نشد. اتصال اینترنت را بررسی و دوباره تلاش کنید.',
      );
    }
  }

  useEffect(() => {
    if (ask) setPhase('asking');
    else void attempt();
  }, [update]);

  return (
    <Modal layer={60} update alert centred label="به‌روزرسانی ولکور آماده است">
      {phase === 'failed' ? (
        <span class="icon-tile bad">
          <IconCross size={26} />
        </span>
      ) : (
        <span class="icon-tile accent">{phase === 'asking' ? <IconDownload size={26} /> : <Spinner size={26} />}</span>
      )}
      <h2>به‌روزرسانی ولکور آماده است</h2>
      <p class="dialog-text">
        {`نسخه ${update.version} ${phase === 'asking' ? 'آماده است' : 'برای نصب آماده می‌شود'}. نصب، اتصال برقرار را قطع می‌کند؛ ` +
          'برنامه پس از پایان نصب خودکار دوباره اجرا می‌شود و اگر متصل بودید، دوباره به همان سرور وصل می‌شود.'}
      </p>
      {phase === 'asking' && (
        <div class="dialog-actions stack">
          <button type="button" class="btn primary full" onClick={() => void attempt()}>
            نصب اکنون
          </button>
          <button type="button" class="btn full" onClick={onContinue}>
            بعداً
          </button>
          <p class="note">با «بعداً» همین نسخه باز می‌شود و در اجرای بعدی دوباره پرسیده می‌شود.</p>
        </div>
      )}
      {phase === 'downloading' && (
        <>
          <div
            class={`bar${percent == null ? ' indeterminate' : ''}`}
            role="progressbar"
            aria-label="دریافت به‌روزرسانی"
            aria-valuenow={percent ?? undefined}
            aria-valuemin={0}
            aria-valuemax={100}
          >
            <span class="bar-fill" style={percent == null ? undefined : { width: `${percent}%` }} />
          </div>
          <p class="percent">{percent == null ? 'در حال دریافت…' : `${toFa(percent)}٪`}</p>
        </>
      )}
      {phase === 'installing' && <p class="dialog-text">در حال نصب و راه‌اندازی مجدد…</p>}
      <ErrorBox text={error} />
      {phase === 'failed' && (
        <div class="dialog-actions stack">
          <button type="button" class="btn primary full" onClick={() => void attempt()}>
            تلاش دوباره
          </button>
          <button type="button" class="btn full" onClick={onContinue}>
            ادامه با نسخه فعلی
          </button>
        </div>
      )}
    </Modal>
  );
}
