import { useState } from 'preact/hooks';
import type { Game } from '../backend/types';
import { pendingRoute, type RootController, type RootState } from '../controller';
import { Cover } from '../components/Drawings';
import { IconCheck, IconPlus, IconSearch } from '../components/Icons';
import { NameList } from '../components/NameList';
import { clipName, displayName, shortName } from '../lib/lists';
import { toFa } from '../lib/format';
import { matchesQuery } from '../lib/search';
import { CustomGameDialog } from '../dialogs/CustomGame';

// What fits the dock at the narrowest window (880 px) without the box cutting it.
const DOCK_NAME_CHARS = 26;

function Card({ entry, selected, onPress, app, installed }: { entry: Game; selected: boolean; onPress: () => void; app?: boolean; installed?: boolean }) {
  return (
    <button type="button" class={`card${app ? ' app' : ''}${selected ? ' selected' : ''}`} aria-pressed={selected} onClick={onPress}>
      <span class="card-pic">
        <Cover entry={entry} />
        <span class="check" aria-hidden="true">
          {selected && <IconCheck size={14} strokeWidth={3} />}
        </span>
      </span>
      {/* its own direction, so a long Latin name is cut at its end; the whole name on hover */}
      <span class="card-name" dir="auto" title={entry.name}>
        {entry.name}
      </span>
      {installed && <span class="card-sub installed">نصب‌شده</span>}
    </button>
  );
}

export function GamesScreen({ s, ctl }: { s: RootState; ctl: RootController }) {
  const [search, setSearch] = useState('');
  const [dialog, setDialog] = useState(false);
  // The player's installed games first, each group in catalogue order.
  const installed = new Set(s.installedIds);
  const games = s.games
    .filter((g) => g.kind === 'game' && matchesQuery(g, search))
    .sort((a, b) => Number(installed.has(b.id)) - Number(installed.has(a.id)));
  const apps = s.games.filter((g) => g.kind === 'app' && matchesQuery(g, search));
  const sel = s.selection;
  const custom = sel?.kind === 'custom' ? sel : null;
  const appIds = new Set(s.selectedApps.map((a) => a.id));
  const initial = custom ?? s.savedCustom ?? { name: '', exes: [] };
  // Changed while connected: the way on applies the picks to the tunnel.
  const pending = pendingRoute(s, ctl.shell.isWindows);
  const ready = !!sel || s.selectedApps.length > 0;

  return (
    <div class="page games-page">
      <div class="page-head">
        <div>
          <div class="kicker">مسیر اختصاصی شما</div>
          <h1>بازی و برنامه‌ها را انتخاب کنید</h1>
          <p class="sub">یک بازی اصلی انتخاب کنید؛ بعد هر تعداد برنامهٔ همراه مثل دیسکورد یا لانچر را به همان مسیر اضافه کنید.</p>
        </div>
        <label class="search">
          <IconSearch />
          <input
            type="search"
            placeholder="جستجوی بازی یا برنامه…"
            aria-label="جستجوی بازی یا برنامه"
            value={search}
            onInput={(e) => setSearch(e.currentTarget.value)}
          />
        </label>
      </div>

      <div class="scroll">
        <section class="section">
          <div class="section-head">
            <div>
              <div class="kicker">انتخاب لازم</div>
              <h2>بازی‌ها</h2>
            </div>
            <span class="count">{toFa(games.length)} مورد</span>
          </div>
          <div class="grid">
            {games.map((g) => (
              <Card key={g.id} entry={g} installed={installed.has(g.id)} selected={sel?.kind === 'game' && sel.game.id === g.id} onPress={() => ctl.pickGame(g)} />
            ))}
            <button
              type="button"
              class={`card custom${custom ? ' selected' : ''}`}
              aria-pressed={!!custom}
              title="انتخاب فایل اجرایی یا پوشهٔ دلخواه"
              onClick={() => setDialog(true)}
            >
              <span class="card-pic plus-panel">
                <IconPlus class="plus" size={40} strokeWidth={1.5} />
                <span class="check" aria-hidden="true">
                  {custom && <IconCheck size={14} strokeWidth={3} />}
                </span>
              </span>
              <span class="card-name">{custom ? shortName(custom.name) : 'بازی دلخواه'}</span>
              <span class="card-sub">{custom ? 'ویرایش انتخاب' : 'افزودن فایل اجرایی'}</span>
            </button>
            {games.length === 0 && !custom && <p class="grid-note">بازی‌ای با این جستجو پیدا نشد — بازی دلخواه را امتحان کنید.</p>}
          </div>
        </section>
        <hr class="divider" />
        <section class="section">
          <div class="section-head">
            <div>
              <div class="kicker">انتخاب اختیاری</div>
              <h2>برنامه‌های همراه</h2>
            </div>
            <span class="count">{s.selectedApps.length ? `${toFa(s.selectedApps.length)} انتخاب شده` : 'چند انتخابی'}</span>
          </div>
          <p class="note">این برنامه‌ها همراه با بازی از مسیر اختصاصی عبور می‌کنند و انتخاب‌شان الزامی نیست.</p>
          <div class="grid">
            {apps.map((g) => (
              <Card key={g.id} app entry={g} selected={appIds.has(g.id)} onPress={() => ctl.toggleApp(g)} />
            ))}
            {apps.length === 0 && <p class="grid-note">برنامه‌ای با این جستجو پیدا نشد.</p>}
          </div>
        </section>
      </div>

      <div class="dock">
        <div class="dock-text">
          <span class="dock-label">انتخاب فعلی</span>
          {sel ? (
            // its own direction, cut in its own order: the box never cuts a mixed name's middle
            <b class="dock-main" dir="auto" title={shortName(displayName(sel))}>
              {clipName(shortName(displayName(sel)), DOCK_NAME_CHARS)}
            </b>
          ) : s.selectedApps.length ? (
            <b class="dock-main">بدون بازی — فقط برنامه‌های همراه</b>
          ) : (
            <b class="dock-main">یک بازی یا برنامهٔ همراه انتخاب کنید</b>
          )}
          {s.selectedApps.length ? (
            <NameList class="dock-apps" names={s.selectedApps.map((a) => a.name)} />
          ) : (
            <span class="dock-apps">بدون برنامه همراه</span>
          )}
        </div>
        {sel && s.selectedApps.length > 0 && (
          <button type="button" class="btn small" title="فقط برنامه‌های همراه، بدون بازی" onClick={() => ctl.clearGame()}>
            بدون بازی
          </button>
        )}
        {pending ? (
          <button type="button" class="btn primary" onClick={() => void ctl.applyRoute()}>
            اعمال با اتصال دوباره ←
          </button>
        ) : (
          <button type="button" class="btn primary" disabled={!ready} onClick={() => ctl.continueToServers()}>
            ادامه به انتخاب سرور ←
          </button>
        )}
      </div>

      {dialog && (
        <CustomGameDialog
          initialName={initial.name}
          initialExes={initial.exes}
          found={s.foundGames}
          shell={ctl.shell}
          onClose={() => setDialog(false)}
          onSave={(name, exes) => {
            setDialog(false);
            ctl.pickCustom(name, exes);
          }}
        />
      )}
    </div>
  );
}
