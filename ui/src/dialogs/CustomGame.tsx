import { useEffect, useRef, useState } from 'preact/hooks';
import type { FoundGame, Shell } from '../backend/types';
import { ErrorBox, Modal } from '../components/Modal';
import { IconBin, IconFolder, IconPlus } from '../components/Icons';
import { baseName, isFolderPath, shortName } from '../lib/lists';
import { CONTROL_CHAR_TEXT, hasControlChars } from '../lib/mixed';

interface Props {
  initialName: string;
  initialExes: string[];
  /** Installed games the launchers name: picking one fills the name and its program. */
  found?: FoundGame[];
  shell: Shell;
  onClose: () => void;
  onSave: (name: string, exes: string[]) => void;
}

export function CustomGameDialog({ initialName, initialExes, found = [], shell, onClose, onSave }: Props) {
  const [name, setName] = useState(initialName);
  const [exes, setExes] = useState<string[]>(initialExes);
  const [error, setError] = useState('');
  const nameRef = useRef<HTMLInputElement>(null);
  const latest = useRef({ name, exes });
  latest.current = { name, exes };
  useEffect(() => nameRef.current?.focus(), []);

  function add(entries: string[], suggested: string) {
    if (entries.some((e) => e.includes(','))) {
      setError('مسیر انتخابی نباید کاما (,) داشته باشد.');
      return;
    }
    if (entries.some(hasControlChars)) {
      setError(CONTROL_CHAR_TEXT);
      return;
    }
    setError('');
    const next = [...latest.current.exes];
    for (const e of entries) if (!next.includes(e)) next.push(e);
    setExes(next);
    if (!latest.current.name.trim()) setName(suggested);
  }

  async function addFiles() {
    const paths = await shell.pickFiles('فایل‌های اجرایی بازی را انتخاب کنید', [
      { name: 'Game', extensions: [shell.isWindows ? 'exe' : '*'] },
    ]);
    if (!paths || !paths.length) return;
    const names = paths.map(baseName);
    add(names, shortName(names[0]));
  }

  async function addFolder() {
    const path = await shell.pickFolder('پوشهٔ نصب بازی را انتخاب کنید');
    if (!path) return;
    add([path], baseName(path));
  }

  function pickFound(index: number) {
    const g = found[index];
    if (!g) return;
    // Without a program seen, the whole install folder goes through the tunnel.
    const entry = g.exe || g.folder;
    if (entry.includes(',') || hasControlChars(entry) || hasControlChars(g.name)) {
      setError('این بازی را نمی‌توان از فهرست برداشت؛ فایل اجرایی آن را دستی اضافه کنید.');
      return;
    }
    setError('');
    setName(g.name);
    if (!latest.current.exes.includes(entry)) setExes([...latest.current.exes, entry]);
  }

  function save() {
    const n = name.trim();
    if (!n) return setError('یک نام برای بازی وارد کنید.');
    if (!exes.length) return setError('حداقل یک فایل اجرایی یا پوشه اضافه کنید.');
    if (exes.some(hasControlChars)) return setError(CONTROL_CHAR_TEXT);
    onSave(n, exes);
  }

  return (
    <Modal title="بازی دلخواه" wide layer={40} onClose={onClose} onOutside={onClose}>
      <ErrorBox text={error} />
      <label class="field">
        <span class="field-label">نام</span>
        <input
          ref={nameRef}
          class="input"
          placeholder="مثلاً ARC Raiders"
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.isComposing) {
              e.preventDefault();
              save();
            }
          }}
        />
      </label>
      {found.length > 0 && (
        <label class="field">
          <span class="field-label">از بازی‌های نصب‌شده</span>
          <select
            class="input"
            value=""
            onChange={(e) => {
              pickFound(Number(e.currentTarget.value));
              e.currentTarget.value = '';
            }}
          >
            <option value="">یک بازی نصب‌شده را انتخاب کنید…</option>
            {found.map((g, i) => (
              <option key={g.folder} value={String(i)}>
                {g.name}
              </option>
            ))}
          </select>
        </label>
      )}
      <div class="field">
        <span class="field-label">فایل‌های اجرایی و پوشه‌ها</span>
        <div class="exe-list">
          {exes.length === 0 ? (
            <p class="empty-note">هنوز چیزی اضافه نشده — یک یا چند فایل اجرایی، یا کل پوشهٔ نصب بازی را اضافه کنید.</p>
          ) : (
            exes.map((e, i) => {
              const folder = isFolderPath(e);
              return (
                <div class="exe-row" key={e + i}>
                  {folder ? <IconFolder size={16} /> : <IconPlus size={16} />}
                  <span class="exe-text ltr" title={e}>
                    {e}
                  </span>
                  <span class="tag">{folder ? 'پوشه' : 'فایل'}</span>
                  <button type="button" class="icon-btn danger" title="حذف" aria-label="حذف" onClick={() => setExes(exes.filter((_, j) => j !== i))}>
                    <IconBin size={16} />
                  </button>
                </div>
              );
            })
          )}
        </div>
      </div>
      <div class="dialog-actions">
        <button type="button" class="btn" onClick={() => void addFiles().catch(() => {})}>
          <IconPlus size={16} /> افزودن فایل اجرایی
        </button>
        <button type="button" class="btn" onClick={() => void addFolder().catch(() => {})}>
          <IconFolder size={16} /> افزودن پوشه
        </button>
        <span class="flex" />
        <button type="button" class="btn primary" onClick={save}>
          ذخیره
        </button>
      </div>
    </Modal>
  );
}
