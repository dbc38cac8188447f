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
import { ObfuscatedMark } from './Servers';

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

function Editor({ rec, ctl, onDone }: { rec: DevConfig; ctl: RootController; onDone: (saved: boolean) => void }) {
  const [form, setForm] = useState(rec);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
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
    } catch (e) {
      setError(errorText(e));
    }
    setSaving(false);
  }

  /** One file fills the editor; several become one server each, named after their files. */
  async function imported(files: ConfFile[]) {
    setError('');
    if (files.length === 1) {
      const f = files[0];
      if ('error' in f) return setError(`${f.name}: ${f.error}`);
      setForm({ ...form, conf: f.text, name: form.name.trim() ? form.name : f.name });
      return;
    }
    setSaving(true);
    const failed: string[] = [];
    for (const f of files) {
      if ('error' in f) {
        failed.push(`${f.name}: ${f.error}`);
        continue;
      }
      try {
        await ctl.backend.devSaveConfig({ id: null, name: f.name, country: form.country, conf: f.text });
      } catch (e) {
        failed.push(`${f.name}: ${errorText(e)}`);
      }
    }
    setSaving(false);
    if (failed.length) setError(failed.join(' — '));
    else onDone(true);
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
          <input ref={nameRef} class="input" placeholder="مثلاً آلمان — فرانکفورت" value={form.name} onInput={(e) => setForm({ ...form, name: e.currentTarget.value })} />
        </label>
        <label class="field country">
          <span class="field-label">کشور (برای پرچم)</span>
          <select class="input" value={form.country} onChange={(e) => setForm({ ...form, country: e.currentTarget.value })}>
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

export function ConfigsScreen({ ctl }: { ctl: RootController }) {
  const [list, setList] = useState<DevConfig[]>([]);
  const [editing, setEditing] = useState<DevConfig | null>(null);
  const load = () => ctl.backend.devConfigs().then(setList, () => {});
  useEffect(() => void load(), []);

  async function remove(id: number) {
    await ctl.backend.devDeleteConfig(id).catch(() => {});
    void load();
    void ctl.reloadServers();
  }

  if (editing) {
    return (
      <Editor
        rec={editing}
        ctl={ctl}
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
        <button type="button" class="btn primary" onClick={() => setEditing({ id: null, name: '', country: 'DE', conf: '' })}>
          <IconPlus size={16} />
          افزودن کانفیگ
        </button>
      </div>
      <div class="scroll config-list">
        {list.length === 0 && <p class="empty-note">هنوز کانفیگی اضافه نشده — با دکمهٔ «افزودن کانفیگ» شروع کنید.</p>}
        {list.map((c) => (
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
            <button type="button" class="icon-btn danger" title="حذف" aria-label="حذف" onClick={() => void remove(c.id!)}>
              <IconBin size={16} />
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}
