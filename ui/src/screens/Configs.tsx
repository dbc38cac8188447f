import { useEffect, useRef, useState } from 'preact/hooks';
import type { DevConfig } from '../backend/types';
import { errorText } from '../backend/types';
import type { RootController } from '../controller';
import { Flag } from '../components/Flag';
import { ErrorBox } from '../components/Modal';
import { IconBack, IconBin, IconPencil, IconPlus } from '../components/Icons';
import { COUNTRIES } from '../lib/countries';
import { endpointText } from '../lib/endpoint';
import { readConfFiles, type ConfFile } from '../lib/conffile';
import { guessCountry, serverKey } from '../lib/guess';
import { ObfuscatedMark } from './Servers';
import { Mixed } from '../components/Mixed';
import { toFa } from '../lib/format';

export const CONF_PLACEHOLDER = [
  '[Interface]',
  'PrivateKey = <کلید خصوصی کلاینت>',
  'Address = 10.0.0.2/32',
  'DNS = 1.1.1.1',
  '',
  '[Peer]',
  'PublicKey = <کلید عمومی سرور>',
  'AllowedIPs = 0.0.0.0/0',
  'Endpoint = vpn.velkor.example:51820',
].join('\n');

/** What an import of several files did, file by file. */
interface ImportOutcome {
  saved: { name: string; country: string }[];
  refused: { name: string; why: string }[];
}

/** A name for the flag's country, or that none was found. */
const countryName = (code: string) => COUNTRIES.find(([c]) => c === code)?.[1] ?? 'کشور نامشخص — از «ویرایش» انتخاب کنید';

function Editor({ rec, ctl, existing, onDone }: { rec: DevConfig; ctl: RootController; existing: DevConfig[]; onDone: (saved: boolean) => void }) {
  const [form, setForm] = useState(rec);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  const [outcome, setOutcome] = useState<ImportOutcome | null>(null);
  // What the player typed or chose stays; what a file filled in follows the next file.
  const [own, setOwn] = useState({ name: rec.id != null, country: rec.id != null });
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => nameRef.current?.focus(), []);

  const fileRef = useRef<HTMLInputElement>(null);
  const [dropping, setDropping] = useState(false);

  async function save() {
    setSaving(true);
    setError('');
    try {
      await ctl.backend.devSaveConfig({ id: form.id ?? null, name: form.name, country: form.country, conf: form.conf });
      onDone(true);
      // the server is what the player came for
      ctl.set({ screen: 'servers' });
    } catch (e) {
      setError(errorText(e));
    }
    setSaving(false);
  }

  /**
   * One file fills the editor; several become one server each, with their own file's name
   * and country. A server already stored (same endpoint and key) is named, not saved twice.
   */
  async function imported(files: ConfFile[]) {
    setError('');
    setOutcome(null);
    if (files.length === 1) {
      const f = files[0];
      if ('error' in f) return setError(`${f.name}: ${f.error}`);
      setForm({
        ...form, conf: f.text,
        name: own.name ? form.name : f.name,
        country: own.country ? form.country : (guessCountry(f.name, f.text) ?? ''),
      });
      return;
    }
    setSaving(true);
    const result: ImportOutcome = { saved: [], refused: [] };
    const known = new Map<string, string>();
    for (const c of existing) {
      const k = serverKey(c.conf);
      if (k) known.set(k, c.name);
    }
    for (const f of files) {
      if ('error' in f) {
        result.refused.push({ name: f.name, why: f.error });
        continue;
      }
      const key = serverKey(f.text);
      const same = key ? known.get(key) : undefined;
      if (same != null) {
        result.refused.push({ name: f.name, why: `تکراری — همین سرور با نام «${same}» ذخیره شده است` });
        continue;
      }
      const country = guessCountry(f.name, f.text) ?? '';
      try {
        await ctl.backend.devSaveConfig({ id: null, name: f.name, country, conf: f.text });
        result.saved.push({ name: f.name, country });
        if (key) known.set(key, f.name);
      } catch (e) {
        result.refused.push({ name: f.name, why: errorText(e) });
      }
    }
    setSaving(false);
    if (result.saved.length) void ctl.reloadServers();
    setOutcome(result);
  }

  if (outcome) {
    return (
      <div class="page configs-page editor">
        <div class="page-head">
          <div>
            <h1>نتیجهٔ وارد کردن فایل‌ها</h1>
            <p class="sub">
              {toFa(outcome.saved.length)} سرور ذخیره شد{outcome.refused.length ? `، ${toFa(outcome.refused.length)} فایل ذخیره نشد` : ''}.
            </p>
          </div>
        </div>
        <div class="scroll import-outcome">
          {outcome.saved.map((f) => (
            <div class="config-row" key={`s-${f.name}`}>
              <Flag code={f.country} width={30} />
              <span class="server-name" dir="auto">
                {f.name}
              </span>
              <span class="muted">ذخیره شد — {countryName(f.country)}</span>
            </div>
          ))}
          {outcome.refused.map((f) => (
            <div class="config-row refused" key={`r-${f.name}`}>
              <span class="server-name" dir="auto">
                {f.name}
              </span>
              <span class="failure-text">
                <Mixed text={f.why} />
              </span>
            </div>
          ))}
        </div>
        <div class="editor-actions">
          <span class="flex" />
          <button type="button" class="btn" onClick={() => onDone(outcome.saved.length > 0)}>
            فهرست کانفیگ‌ها
          </button>
          <button type="button" class="btn primary" onClick={() => ctl.set({ screen: 'servers' })}>
            رفتن به سرورها ←
          </button>
        </div>
      </div>
    );
  }

  return (
    <div
      class={`page configs-page editor${dropping ? ' dropping' : ''}`}
      onDragOver={(e) => {
        if (!e.dataTransfer?.types.includes('Files')) return;
        e.preventDefault();
        setDropping(true);
      }}
      onDragLeave={() => setDropping(false)}
      onDrop={(e) => {
        e.preventDefault();
        setDropping(false);
        if (e.dataTransfer?.files.length) void readConfFiles(e.dataTransfer.files).then(imported);
      }}
    >
      <div class="page-head">
        <div class="head-with-back">
          <button type="button" class="icon-btn back" aria-label="بازگشت" title="بازگشت" onClick={() => onDone(false)}>
            <IconBack />
          </button>
          <div>
            <h1>{rec.id == null ? 'افزودن کانفیگ' : 'ویرایش کانفیگ'}</h1>
            <p class="sub">کانفیگ وایرگارد را همان‌طور که هست اینجا بچسبانید.</p>
          </div>
        </div>
      </div>
      <ErrorBox text={error} />
      <div class="field-row">
        <label class="field grow">
          <span class="field-label">نام سرور</span>
          <input ref={nameRef} class="input" placeholder="مثلاً آلمان — فرانکفورت" value={form.name} onInput={(e) => {
            setOwn({ ...own, name: true });
            setForm({ ...form, name: e.currentTarget.value });
          }} />
        </label>
        <label class="field country">
          <span class="field-label">کشور (برای پرچم)</span>
          <select class="input" value={form.country} onChange={(e) => {
            setOwn({ ...own, country: true });
            setForm({ ...form, country: e.currentTarget.value });
          }}>
            <option value="">—</option>
            {COUNTRIES.map(([code, name]) => (
              <option key={code} value={code}>{`${name} (${code})`}</option>
            ))}
          </select>
        </label>
      </div>
      <label class="field conf-field">
        <span class="field-label">کانفیگ وایرگارد</span>
        <textarea class="input conf ltr" spellcheck={false} placeholder={CONF_PLACEHOLDER} value={form.conf} onInput={(e) => setForm({ ...form, conf: e.currentTarget.value })} />
      </label>
      <div class="editor-actions">
        <input
          ref={fileRef}
          type="file"
          accept=".conf,text/plain"
          multiple
          hidden
          onChange={(e) => {
            const files = e.currentTarget.files;
            if (files?.length) void readConfFiles(files).then(imported);
            e.currentTarget.value = '';
          }}
        />
        <button type="button" class="btn" disabled={saving} title="یک یا چند فایل .conf؛ فایل را روی این صفحه هم می‌توانید رها کنید" onClick={() => fileRef.current?.click()}>
          وارد کردن فایل…
        </button>
        <span class="flex" />
        <button type="button" class="btn" disabled={saving} onClick={() => onDone(false)}>
          انصراف
        </button>
        <button type="button" class="btn primary" disabled={saving} onClick={() => void save()}>
          {saving ? 'در حال ذخیره…' : 'ذخیره'}
        </button>
      </div>
    </div>
  );
}

/** How long a delete can be taken back, ms. */
export const CONFIG_TIMING = { undo: 6000 };

export function ConfigsScreen({ ctl }: { ctl: RootController }) {
  const [list, setList] = useState<DevConfig[]>([]);
  const [editing, setEditing] = useState<DevConfig | null>(null);
  // Deleted only once the undo's time is up (or the screen is left): a mistaken press costs nothing.
  const [removing, setRemoving] = useState<DevConfig | null>(null);
  const pending = useRef<{ rec: DevConfig; timer: ReturnType<typeof setTimeout> } | null>(null);
  const load = () => ctl.backend.devConfigs().then(setList, () => {});
  useEffect(() => void load(), []);

  async function commit() {
    const p = pending.current;
    if (!p) return;
    pending.current = null;
    clearTimeout(p.timer);
    setRemoving(null);
    await ctl.backend.devDeleteConfig(p.rec.id!).catch(() => {});
    void load();
    void ctl.reloadServers();
  }
  useEffect(() => () => void commit(), []);

  function remove(rec: DevConfig) {
    void commit();
    pending.current = { rec, timer: setTimeout(() => void commit(), CONFIG_TIMING.undo) };
    setRemoving(rec);
  }

  function undo() {
    const p = pending.current;
    if (!p) return;
    clearTimeout(p.timer);
    pending.current = null;
    setRemoving(null);
  }

  if (editing) {
    return (
      <Editor
        rec={editing}
        ctl={ctl}
        existing={list.filter((c) => c.id !== editing.id)}
        onDone={(saved) => {
          if (saved) {
            void load();
            void ctl.reloadServers();
          }
          setEditing(null);
        }}
      />
    );
  }
  const shown = list.filter((c) => c.id !== removing?.id);

  return (
    <div class="page configs-page">
      <div class="page-head">
        <div class="head-with-back">
          <button type="button" class="icon-btn back" aria-label="بازگشت" title="بازگشت" onClick={() => ctl.set({ screen: 'servers' })}>
            <IconBack />
          </button>
          <div>
            <h1>کانفیگ‌های وایرگارد</h1>
            <p class="sub">هر کانفیگ به‌عنوان یک سرور در فهرست انتخاب سرور نمایش داده می‌شود.</p>
          </div>
        </div>
        <button type="button" class="btn primary" onClick={() => setEditing({ id: null, name: '', country: '', conf: '' })}>
          <IconPlus size={16} />
          افزودن کانفیگ
        </button>
      </div>
      <div class="scroll config-list">
        {shown.length === 0 && <p class="empty-note">هنوز کانفیگی اضافه نشده — با دکمهٔ «افزودن کانفیگ» شروع کنید.</p>}
        {shown.map((c) => (
          <div class="config-row" key={c.id}>
            <Flag code={c.country} width={30} />
            <span class="server-name" dir="auto" title={c.name}>
              {c.name}
            </span>
            {c.obfuscated && <ObfuscatedMark />}
            <span class="server-loc ltr">{endpointText(c.conf)}</span>
            <span class="flex" />
            <button type="button" class="icon-btn" title="ویرایش" aria-label="ویرایش" onClick={() => setEditing({ ...c })}>
              <IconPencil size={16} />
            </button>
            <button type="button" class="icon-btn danger" title="حذف" aria-label="حذف" onClick={() => remove(c)}>
              <IconBin size={16} />
            </button>
          </div>
        ))}
      </div>
      {removing && (
        <div class="undo-bar" role="status">
          <span>
            «<bdi>{removing.name}</bdi>» حذف شد
          </span>
          <button type="button" class="btn small" onClick={undo}>
            بازگرداندن
          </button>
        </div>
      )}
    </div>
  );
}
