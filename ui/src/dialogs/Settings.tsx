import { useEffect, useRef, useState } from 'preact/hooks';
import type { Account, EngineStatus, Preferences } from '../backend/types';
import type { RootController } from '../controller';
import { Modal } from '../components/Modal';
import { IconCheck, IconCopy, IconDownload, IconFolder, IconMail } from '../components/Icons';
import { diagnosticsText, supportLink } from '../lib/diagnostics';

// WebKit takes a clipboard write only while the press still counts as the user's, so the
// item is handed over at once and filled when the core's report arrives.
async function copyWhenReady(text: Promise<string>) {
  if (typeof ClipboardItem !== 'undefined' && navigator.clipboard.write) {
    try {
      const blob = text.then((t) => new Blob([t], { type: 'text/plain' }));
      await navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
      return;
    } catch {
      // Views without delayed items: the text itself below.
    }
  }
  await navigator.clipboard.writeText(await text);
}

interface PreferenceRowSpec {
  key: keyof Preferences;
  label: string;
  note: string;
  /** Means something only while this one is on: drawn beneath it, disabled until then. */
  under?: keyof Preferences;
}

const PREFERENCE_ROWS: PreferenceRowSpec[] = [
  { key: 'autoReconnect', label: 'اتصال مجدد خودکار', note: 'اگر اتصال قطع شود، دوباره برقرار می‌شود' },
  {
    key: 'ipv6ThroughTunnel',
    label: 'ترافیک IPv6 برنامه‌ها هم از تونل',
    note: 'وقتی سرور همهٔ IPv4 را می‌پذیرد، IPv6 برنامه‌های انتخاب‌شده بیرون از تونل نمی‌رود',
  },
  {
    key: 'failover',
    label: 'اتصال به بهترین سرور بعدی در صورت خطا',
    note: 'اگر اتصال به سرور انتخاب‌شده برقرار نشود، یک بار سرور بعدی امتحان می‌شود',
  },
  {
    key: 'killSwitch',
    label: 'قطع اینترنت بازی بدون تونل',
    note: 'تا تونل وصل نیست، بازی‌های انتخاب‌شده اجازهٔ اتصال مستقیم به اینترنت ندارند',
  },
  { key: 'startAtLogin', label: 'اجرا هنگام ورود به سیستم', note: 'برنامه در ناحیهٔ اعلان و بدون پنجره باز می‌شود' },
  {
    key: 'connectOnStart',
    label: 'اتصال خودکار پس از اجرا',
    note: 'پس از اجرا هنگام ورود، آخرین بازی به آخرین سرور وصل می‌شود',
    under: 'startAtLogin',
  },
  {
    key: 'notifications',
    label: 'اعلان قطع و وصل شدن',
    note: 'وقتی اتصال قطع می‌شود، برنمی‌گردد یا دوباره برقرار می‌شود، حتی وسط بازی تمام‌صفحه خبر می‌دهد',
  },
];

function PreferenceRow(props: { row: PreferenceRowSpec; on: boolean; disabled: boolean; onToggle: () => void }) {
  const id = `pref-${props.row.key}-label`;
  const parent = props.row.under && PREFERENCE_ROWS.find((r) => r.key === props.row.under);
  return (
    <div class={`setting-row${parent ? ' nested' : ''}`}>
      <span class="setting-label" id={id}>
        {props.row.label}
      </span>
      <div class="setting-body">
        <span class="muted">{props.disabled && parent ? `نخست «${parent.label}» را روشن کنید` : props.row.note}</span>
        <button
          type="button"
          role="switch"
          class="switch"
          aria-checked={props.on}
          aria-labelledby={id}
          disabled={props.disabled}
          onClick={props.onToggle}
        >
          <span class="switch-knob" />
        </button>
      </div>
    </div>
  );
}

export function SettingsDialog({ ctl, account }: { ctl: RootController; account: Account | null }) {
  const [engine, setEngine] = useState<EngineStatus | null>(null);
  const [logPath, setLogPath] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [diagCopied, setDiagCopied] = useState(false);
  const diagTimer = useRef<ReturnType<typeof setTimeout>>();
  const [prefs, setPrefs] = useState<Preferences | null>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => {
    ctl.backend.engineStatus().then(setEngine, () => {});
    ctl.backend.diagnosticsPath().then(setLogPath, () => {});
    ctl.backend.getPreferences().then(setPrefs, () => {});
    ctl.backend.diagnosticsReport().then((r) => setSupport(r.support || null), () => {});
    return () => {
      clearTimeout(copyTimer.current);
      clearTimeout(diagTimer.current);
    };
  }, []);

  const [support, setSupport] = useState<string | null>(null);
  const close = () => ctl.set({ settingsOpen: false });
  const code = account?.user.referralCode ?? '';
  const promo = account?.referralPromotion;

  async function toggle(key: keyof Preferences) {
    if (!prefs) return;
    const value = !prefs[key];
    setPrefs({ ...prefs, [key]: value });
    try {
      setPrefs(await ctl.backend.setPreferences({ [key]: value }));
    } catch (e) {
      setPrefs(prefs);
      if (typeof e === 'string' && e) ctl.toast(e, true);
    }
  }

  async function copy() {
    try {
      await navigator.clipboard.writeText(code);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopied(false), 1600);
  }

  function reportText(): Promise<string> {
    const known = engine;
    return Promise.all([
      ctl.backend.diagnosticsReport(),
      known ? known : ctl.backend.engineStatus().catch(() => null),
    ]).then(([report, eng]) => diagnosticsText(report, eng, new Date()));
  }

  /** The report to the release's support address: on the clipboard whole, and in the mail's body as far as it fits. */
  async function sendReport(address: string) {
    const text = reportText();
    const copied = await copyWhenReady(text).then(() => true, () => false);
    try {
      await ctl.shell.openUrl(supportLink(address, await text));
    } catch {
      ctl.toast(copied ? `گزارش کپی شد؛ آن را به ${address.replace(/^mailto:/i, '')} بفرستید` : 'باز کردن نشانی پشتیبانی ممکن نشد', !copied);
      return;
    }
    const mail = /^mailto:/i.test(address);
    ctl.toast(
      mail
        ? copied ? 'ایمیل گزارش آماده شد؛ متن کامل گزارش هم کپی شد' : 'ایمیل گزارش آماده شد'
        : copied ? 'گزارش کپی شد؛ آن را در صفحهٔ پشتیبانی بچسبانید' : 'صفحهٔ پشتیبانی باز شد؛ کپی گزارش ممکن نشد',
    );
  }

  async function copyDiagnostics() {
    try {
      await copyWhenReady(reportText());
    } catch {
      ctl.toast('کپی اطلاعات عیب‌یابی ممکن نشد', true);
      return;
    }
    setDiagCopied(true);
    clearTimeout(diagTimer.current);
    diagTimer.current = setTimeout(() => setDiagCopied(false), 1600);
  }

  return (
    <Modal title="تنظیمات" layer={25} onClose={close} onOutside={close}>
      <div class="setting-row">
        <span class="setting-label">موتور اتصال</span>
        <div class="setting-body">
          {!engine ? (
            <span class="muted">…</span>
          ) : engine.installed ? (
            <>
              <span class="good-text">
                <IconCheck size={16} /> آماده — <span class="ltr">{engine.version}</span>
              </span>
              <button type="button" class="btn small" onClick={() => void ctl.installEngine(true)}>
                <IconDownload size={16} /> تعمیر موتور
              </button>
            </>
          ) : engine.path == null ? (
            // never installed: nothing to repair yet
            <>
              <span class="muted">نصب نشده — با اولین اتصال نصب می‌شود</span>
              <button type="button" class="btn small" onClick={() => void ctl.installEngine(false)}>
                <IconDownload size={16} /> نصب موتور
              </button>
            </>
          ) : (
            <>
              <span class="muted">
                نیازمند تعمیر — نسخهٔ فعلی: <span class="ltr">{engine.version}</span>
              </span>
              <button type="button" class="btn small" onClick={() => void ctl.installEngine(false)}>
                <IconDownload size={16} /> آماده‌سازی / تعمیر
              </button>
            </>
          )}
        </div>
      </div>
      {prefs &&
        PREFERENCE_ROWS.map((row) => (
          <PreferenceRow
            key={row.key}
            row={row}
            on={prefs[row.key]}
            disabled={!!row.under && !prefs[row.under]}
            onToggle={() => void toggle(row.key)}
          />
        ))}
      {logPath != null && (
        <div class="setting-row">
          <span class="setting-label">گزارش‌های اتصال</span>
          <div class="setting-body">
            <span class="path" dir="ltr" title={logPath}>
              {logPath}
            </span>
            <button type="button" class="btn small" onClick={() => void ctl.backend.openDiagnostics(logPath).catch(() => {})}>
              <IconFolder size={16} /> باز کردن
            </button>
          </div>
        </div>
      )}
      <div class="setting-row">
        <span class="setting-label">اطلاعات عیب‌یابی</span>
        <div class="setting-body">
          <span class="muted">نسخه‌ها، سیستم و ۲۰۰ خط آخر گزارش، بی رمز و کلید</span>
          <button type="button" class="btn small" onClick={() => void copyDiagnostics()}>
            {diagCopied ? <IconCheck size={16} /> : <IconCopy size={16} />}
            {diagCopied ? ' کپی شد' : ' کپی اطلاعات عیب‌یابی'}
          </button>
          {support && (
            <button type="button" class="btn small" title={support.replace(/^mailto:/i, '')} onClick={() => void sendReport(support)}>
              <IconMail size={16} /> ارسال به پشتیبانی
            </button>
          )}
        </div>
      </div>
      {code && (
        <div class="setting-row">
          <span class="setting-label">کد دعوت شما</span>
          <div class="setting-body">
            <span class="referral ltr">{code}</span>
            <button
              type="button"
              class="icon-btn"
              aria-label={copied ? 'کد دعوت کپی شد' : 'کپی کد دعوت'}
              title={copied ? 'کپی شد' : 'کپی کد دعوت'}
              onClick={() => void copy()}
            >
              {copied ? <IconCheck size={16} /> : <IconCopy size={16} />}
            </button>
            {copied && (
              <span class="copied good-text" aria-hidden="true">
                کپی شد
              </span>
            )}
          </div>
          <p class="setting-note">
            {account?.user.referralCount ?? 0} دعوت ثبت‌شده
            {promo && ` — با خرید دوستتان، ${promo.days} روز پلن ${promo.plan} هدیه می‌گیرید.`}
          </p>
        </div>
      )}
      <button type="button" class="btn primary full" onClick={close}>
        بستن
      </button>
    </Modal>
  );
}
