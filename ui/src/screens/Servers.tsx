import { useEffect, useState } from 'preact/hooks';
import type { RootController, RootState } from '../controller';
import { Cover, SignalBars, Spinner } from '../components/Drawings';
import { Flag } from '../components/Flag';
import { IconBack, IconBolt, IconGear, IconPlus, IconRefresh } from '../components/Icons';
import { CLASS_BARS, CLASS_COLOUR, historyText, latencyClass, lossText, toFa } from '../lib/format';
import { SPARK_H, SPARK_W, sparkLine } from '../lib/graph';
import { displayName } from '../lib/lists';
import { inOrder, latest, PING_FRESH_MS, recommendedId, type PingResult } from '../lib/ping';

/** "۳ دقیقه پیش" for a figure over a minute old, nothing for a fresh one. */
export function ageText(at: number | undefined, now: number): string {
  if (at == null || now - at <= PING_FRESH_MS) return '';
  const min = Math.floor((now - at) / 60000);
  return min < 60 ? `${toFa(min)} دقیقه پیش` : `${toFa(Math.floor(min / 60))} ساعت پیش`;
}

/** The latest figure; while it is measured again, the one before it with a spinner beside it. */
export function LatencyPill({ p, now = Date.now() }: { p: PingResult | undefined; now?: number }) {
  const m = latest(p);
  const testing = p?.status === 'testing';
  if (!m) {
    return (
      <span class="pill testing">
        <Spinner size={12} />…
      </span>
    );
  }
  const age = testing ? '' : ageText(m.at, now);
  const c = m.status === 'ok' ? latencyClass(m.ms) : 'bad';
  return (
    <span class={`pill lat-${c}${testing ? ' again' : ''}`}>
      {testing ? <Spinner size={12} /> : <SignalBars lit={m.status === 'ok' ? CLASS_BARS[latencyClass(m.ms)] : 0} />}
      {m.status === 'ok' ? (
        <>
          <span class="ltr num">{toFa(m.ms)}</span>
          <small>ms</small>
          {!!m.jitter && <small class="jit ltr" title="نوسان (جیتر)">±{toFa(m.jitter)}</small>}
        </>
      ) : (
        'بی‌پاسخ'
      )}
      {age && <small class="ping-age">{age}</small>}
    </span>
  );
}

/** The share of lost echoes of the latest figure, when any were lost. */
function LossNote({ p }: { p: PingResult | undefined }) {
  const m = latest(p);
  if (m?.status !== 'ok' || !m.loss) return null;
  return <span class="loss-note">{lossText(m.loss)}</span>;
}

/** The last medians measured this run, newest at the left; named in words for screen readers. */
export function Sparkline({ values }: { values: readonly number[] | undefined }) {
  const line = values && sparkLine(values);
  if (!line) return null;
  const colour = CLASS_COLOUR[latencyClass(values[values.length - 1])];
  return (
    <svg class="spark" width={SPARK_W} height={SPARK_H} viewBox={`0 0 ${SPARK_W} ${SPARK_H}`} role="img" aria-label={historyText(values)}>
      <title>{historyText(values)}</title>
      <polyline points={line} fill="none" stroke={colour} stroke-width={1.6} stroke-linejoin="round" stroke-linecap="round" />
    </svg>
  );
}

/** "مبهم‌سازی": the configuration hides its WireGuard handshakes with AmneziaWG's keys. */
export function ObfuscatedMark({ mini = false }: { mini?: boolean }) {
  return (
    <span class={`tag obf${mini ? ' mini' : ''}`} title="کانفیگ با کلیدهای مبهم‌سازی AmneziaWG، برای شبکه‌هایی که وایرگارد ساده را می‌بندند">
      مبهم‌سازی
    </span>
  );
}

/** Re-renders every 15 s, so the age of a figure stays true while the list is open. */
function useNow(period = 15000) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), period);
    return () => clearInterval(t);
  }, []);
  return now;
}

export function selectionCoverEntry(s: Pick<RootState, 'selection'>) {
  const sel = s.selection!;
  return sel.kind === 'game' ? sel.game : { slug: 'custom', name: sel.name, bannerUrl: '' };
}

/** This game goes with "the best server" rather than a fixed one. */
function bestChosen(s: RootState): boolean {
  const key = s.selection == null ? 0 : s.selection.kind === 'game' ? s.selection.game.id : null;
  return key != null && s.serverByGame[key] === 0;
}

export function ServersScreen({ s, ctl }: { s: RootState; ctl: RootController }) {
  // Rows keep their places during a pass and move once, when it ends; the mark follows the latest figures.
  const ordered = inOrder(s.servers, s.pingOrder);
  const rec = recommendedId(s.servers, s.pings);
  const now = useNow();
  const apps = s.selectedApps;
  return (
    <div class="page servers-page">
      <div class="page-head">
        <div class="head-with-back">
          <button type="button" class="icon-btn back" title="بازگشت به انتخاب بازی" aria-label="بازگشت" onClick={() => ctl.set({ screen: 'games' })}>
            <IconBack />
          </button>
          <div>
            <h1>انتخاب سرور</h1>
            <p class="sub">پینگ واقعی هر سرور همین حالا از دستگاه شما اندازه‌گیری می‌شود.</p>
          </div>
        </div>
      </div>
      <div class="chip-row">
        {s.selection && (
          <span class="chip">
            <Cover entry={selectionCoverEntry(s)} class="chip-cover" />
            <span>{displayName(s.selection)}</span>
          </span>
        )}
        {apps.length > 0 && (
          <span class="chip">
            <span class="badge ltr">
              <IconPlus size={12} strokeWidth={2.6} />
              {apps.length > 1 && toFa(apps.length)}
            </span>
            <span>{apps.length === 1 ? apps[0].name : `${toFa(apps.length)} برنامهٔ همراه`}</span>
          </span>
        )}
        <span class="flex" />
        <button
          type="button"
          class="btn small best-pick"
          disabled={rec == null}
          aria-pressed={bestChosen(s)}
          title="سریع‌ترین سرور همین حالا؛ برای این بازی هر بار دوباره سنجیده و انتخاب می‌شود"
          onClick={() => ctl.pickBest()}
        >
          <IconBolt size={16} />
          {rec == null ? 'بهترین سرور' : `بهترین سرور: ${s.servers.find((x) => x.id === rec)?.name ?? ''}`}
        </button>
        <button type="button" class="btn small" disabled={s.pingTesting} onClick={() => void ctl.measure(s.servers)}>
          <IconRefresh size={16} class={s.pingTesting ? 'spin' : ''} />
          {s.pingTesting ? 'در حال تست…' : 'تست مجدد پینگ'}
        </button>
        {s.devMode && (
          <button type="button" class="btn small" onClick={() => ctl.set({ screen: 'configs' })}>
            <IconGear size={16} />
            کانفیگ‌ها
          </button>
        )}
      </div>
      <div class="scroll server-list">
        {ordered.length === 0 &&
          (s.devMode ? (
            <button type="button" class="empty-note pressable" onClick={() => ctl.set({ screen: 'configs' })}>
              هنوز کانفیگی اضافه نشده — برای افزودن کانفیگ وایرگارد کلیک کنید.
            </button>
          ) : (
            <p class="empty-note">سروری در دسترس نیست — بعداً دوباره سر بزنید.</p>
          ))}
        {ordered.length > 0 && ordered.every((x) => s.pings[x.id]?.status === 'fail') && (
          // every echo lost: more likely this network than every server
          <p class="note all-silent" role="status">
            هیچ سروری به پینگ پاسخ نداد؛ شاید این شبکه ICMP را مسدود کرده باشد. اتصال ممکن است همچنان برقرار شود.
          </p>
        )}
        {ordered.length > 0 && (
          <ul class="server-rows" aria-label="سرورها">
            {ordered.map((srv) => {
              const where = srv.location || srv.endpointHost;
              return (
                <li key={srv.id}>
                  <button
                    type="button"
                    class={`server-row${s.selectedServer?.id === srv.id ? ' selected' : ''}`}
                    aria-current={s.selectedServer?.id === srv.id ? 'true' : undefined}
                    onClick={() => ctl.pickServer(srv)}
                  >
                    <Flag code={srv.country} width={30} />
                    <span class="server-name" dir="auto" title={srv.name}>
                      {srv.name}
                    </span>
                    {rec === srv.id && <span class="tag accent">پیشنهادی</span>}
                    {srv.obfuscated && <ObfuscatedMark />}
                    {where && <span class="server-loc ltr">{where}</span>}
                    <span class="flex" />
                    <Sparkline values={s.history[srv.id]} />
                    <LossNote p={s.pings[srv.id]} />
                    <LatencyPill p={s.pings[srv.id]} now={now} />
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}
