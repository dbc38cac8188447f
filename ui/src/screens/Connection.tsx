import { useEffect, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { isBlocked, pendingRoute, type RootController, type RootState } from '../controller';
import { Cover } from '../components/Drawings';
import { Flag } from '../components/Flag';
import { LatencyGraph } from '../components/Graph';
import { IconBack, IconClock, IconPower, IconPulse, IconShield, IconWaves } from '../components/Icons';
import { daysLeft, formatBytes, formatDuration, latencyClass, latencyWord, toFa } from '../lib/format';
import { displayName } from '../lib/lists';
import { Mixed } from '../components/Mixed';
import { NameList } from '../components/NameList';
import { jitter, qualityWord } from '../lib/quality';
import { NEXT_STEP_TEXT, nextSteps, type NextStep } from '../lib/nextsteps';
import { ObfuscatedMark, selectionCoverEntry } from './Servers';

export const LIVE_PERIOD = 2500;

const STATUS = {
  disconnected: ['آمادهٔ اتصال', 'برای شروع، دکمه را بزنید'],
  connecting: ['در حال اتصال…', 'برقراری مسیر امن بازی'],
  connected: ['متصل', 'ترافیک بازی از مسیر بهینه عبور می‌کند'],
  error: ['خطا در اتصال', 'دوباره تلاش کنید'],
} as const;

function reconnectStatus(r: { attempt: number; max: number }): [string, string] {
  return ['در حال اتصال مجدد…', r.attempt > 0 ? `اتصال قطع شد — تلاش ${toFa(r.attempt)} از ${toFa(r.max)}` : 'اتصال قطع شد — برقراری دوباره'];
}

const STOPPING: [string, string] = ['در حال قطع اتصال…', 'موتور اتصال تونل را می‌بندد'];

/** "ساعت ۱۴:۰۵" today, with the date before it on another day. */
function lostWhen(at: number, now: number): string {
  const d = new Date(at);
  const hm = toFa(`${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`);
  const sameDay = new Date(now).toDateString() === d.toDateString();
  return sameDay ? `ساعت ${hm}` : `${toFa(d.getMonth() + 1)}/${toFa(d.getDate())} ساعت ${hm}`;
}

/** Probes the host now and every 2.5 s; answers from an earlier server are dropped. */
function useLiveLatency(ctl: RootController, id: number, host: string) {
  const [data, setData] = useState<{ key: string; samples: number[]; failures: number }>({ key: '', samples: [], failures: 0 });
  const key = `${id}|${host}`;
  useEffect(() => {
    let live = true;
    setData({ key, samples: [], failures: 0 });
    const probe = () => {
      ctl.backend.pingHost(host, 1500).then(
        (ms) => live && setData((d) => ({ ...d, samples: [...d.samples, ms].slice(-60) })),
        () => live && setData((d) => ({ ...d, failures: d.failures + 1 })),
      );
    };
    probe();
    const t = setInterval(probe, LIVE_PERIOD);
    return () => {
      live = false;
      clearInterval(t);
    };
  }, [key]);
  return data.key === key ? data : { samples: [], failures: 0 };
}

function Figure(p: { icon: ComponentChildren; value: ComponentChildren; caption: string; cls?: string; hint?: string }) {
  const { icon, value, caption, cls = '', hint } = p;
  return (
    <div class={`figure ${cls}`} title={hint}>
      <span class="figure-icon">{icon}</span>
      <span class="figure-value">{value}</span>
      <span class="figure-caption">{caption}</span>
    </div>
  );
}

const NEXT_STEP_DO: Record<NextStep, (ctl: RootController) => unknown> = {
  repair: (ctl) => ctl.installEngine(true),
  other: (ctl) => ctl.set({ screen: 'servers' }),
  obfuscated: (ctl) => ctl.connectObfuscated(),
  failover: (ctl) => ctl.connectWithFailover(),
};

/** Asked when a failure shows: whether the core already moves to the next-best server by itself. */
function useFailoverPreference(ctl: RootController, failure: string | null): boolean | null {
  const [on, setOn] = useState<boolean | null>(null);
  useEffect(() => {
    if (!failure) return;
    let live = true;
    ctl.backend.getPreferences().then((p) => live && setOn(p.failover), () => live && setOn(null));
    return () => void (live = false);
  }, [failure]);
  return on;
}

export function ConnectionScreen({ s, ctl }: { s: RootState; ctl: RootController }) {
  const server = s.selectedServer!;
  // Up, the chips show what the tunnel carries; picks it does not carry yet wait below.
  const route = s.tunnelState === 'connected' && s.routed ? s.routed : { selection: s.selection, apps: s.selectedApps };
  const sel = route.selection;
  const pending = pendingRoute(s, ctl.shell.isWindows);
  const { samples, failures } = useLiveLatency(ctl, server.id, server.endpointHost);
  const [now, setNow] = useState(Date.now());
  const connected = s.tunnelState === 'connected';
  useEffect(() => {
    if (!connected) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [connected]);

  const blocked = isBlocked(s);
  const reconnecting = s.tunnelState === 'connecting' && s.reconnect != null;
  const stopping = s.disconnecting;
  // While connecting or reconnecting the button stops it; nothing is pressed twice while a stop runs.
  const enabled = !blocked && !stopping;
  const latest = samples.length ? samples[samples.length - 1] : null;
  const cls = latest != null ? latencyClass(latest) : null;
  const jit = jitter(samples);
  const [title, sub] = stopping ? STOPPING : reconnecting ? reconnectStatus(s.reconnect!) : STATUS[s.tunnelState];
  const shownState = stopping ? 'connecting' : s.tunnelState;
  // Figures over no tunnel are the server's, measured straight; never the quality of a dead tunnel.
  const live = connected && !stopping;
  const apps = route.apps;
  const sub2 = s.account?.subscription;
  const usage = s.account?.usage;
  const pct = usage && usage.total > 0 ? Math.min(100, Math.round((usage.used / usage.total) * 100)) : 0;
  const where = server.location || server.endpointHost;
  const failoverOn = useFailoverPreference(ctl, s.failure);
  const steps = s.failure ? nextSteps(s.failure, server, s.servers, failoverOn) : [];

  return (
    <div class="page connection-page">
      <div class="conn-top">
        <button type="button" class="icon-btn back" title="بازگشت به انتخاب سرور" aria-label="بازگشت" onClick={() => ctl.set({ screen: 'servers' })}>
          <IconBack />
        </button>
        {sel && (
          <button type="button" class="conn-chip" title="تغییر بازی یا برنامه‌ها" onClick={() => ctl.set({ screen: 'games' })}>
            <Cover entry={selectionCoverEntry({ selection: sel })} class="chip-cover" />
            <span class="chip-text">
              <b dir="auto" title={displayName(sel)}>
                {displayName(sel)}
              </b>
              <small>بازی اصلی</small>
            </span>
          </button>
        )}
        {apps.length > 0 && (
          <button type="button" class="conn-chip" title="تغییر برنامه‌های همراه" onClick={() => ctl.set({ screen: 'games' })}>
            <Cover entry={apps[0]} class="chip-cover" />
            <span class="chip-text">
              <b dir="auto">{apps.length === 1 ? apps[0].name : `${toFa(apps.length)} برنامهٔ همراه`}</b>
              <small>
                <NameList names={apps.map((a) => a.name)} />
              </small>
            </span>
          </button>
        )}
        <button type="button" class="conn-chip" title="تغییر سرور" onClick={() => ctl.set({ screen: 'servers' })}>
          <Flag code={server.country} width={26} />
          <span class="chip-text">
            <b dir="auto" title={server.name}>
              {server.name}
            </b>
            <small class="chip-sub">
              {server.obfuscated && <ObfuscatedMark mini />}
              <span class="ltr">{where}</span>
            </small>
          </span>
        </button>
      </div>

      <div class={`power-area state-${shownState}`}>
        <span class="power-halo" />
        <span class="power-ring" />
        <button
          type="button"
          class="power"
          aria-label={connected || reconnecting ? 'قطع اتصال' : s.tunnelState === 'connecting' ? 'لغو اتصال' : 'اتصال'}
          disabled={!enabled}
          onClick={() => void ctl.power()}
        >
          <IconPower size={44} />
        </button>
      </div>
      <div class="status" role="status" aria-live="polite">
        <h2 class={`status-title st-${shownState}`}>{title}</h2>
        <p class="sub">{blocked ? 'برای اتصال، از وب‌سایت اشتراک تهیه کنید' : sub}</p>
        {s.failure && s.tunnelState !== 'connecting' && (
          <p class="failure-text">
            <Mixed text={s.failure} />
          </p>
        )}
        {s.failure && s.tunnelState !== 'connecting' && steps.length > 0 && (
          <div class="next-steps" role="group" aria-label="کارهایی که می‌توانید امتحان کنید">
            {steps.map((step) => (
              <button key={step} type="button" class="btn small" disabled={blocked} onClick={() => void NEXT_STEP_DO[step](ctl)}>
                {NEXT_STEP_TEXT[step]}
              </button>
            ))}
          </div>
        )}
      </div>
      {pending && !stopping && (
        <div class="pending-line" role="alert">
          <p>
            انتخاب تازهٔ شما هنوز روی تونل نیست:{' '}
            <b dir="auto">{[s.selection ? displayName(s.selection) : null, ...s.selectedApps.map((a) => a.name)].filter(Boolean).join('، ') || 'بدون برنامه'}</b>
            . برای اعمال، اتصال یک لحظه قطع و دوباره برقرار می‌شود.
          </p>
          <span class="pending-actions">
            <button type="button" class="btn small primary" disabled={blocked} onClick={() => void ctl.applyRoute()}>
              اعمال با اتصال دوباره
            </button>
            <button type="button" class="btn small" onClick={() => ctl.discardRoute()}>
              بازگرداندن
            </button>
          </span>
        </div>
      )}
      {s.lost && s.tunnelState !== 'connecting' && !stopping && (
        <div class="lost-line" role="alert">
          <p class="failure-text">
            <Mixed text={s.lost.message} />
            <span class="lost-when"> — {lostWhen(s.lost.at, now)}</span>
          </p>
          <button type="button" class="btn small" disabled={blocked} onClick={() => void ctl.connectFlow()}>
            اتصال دوباره
          </button>
        </div>
      )}

      <div class={`panel figures-panel${live ? '' : ' idle'}`}>
        <div class="figures">
          <Figure
            cls={cls ? `lat-${cls}` : ''}
            icon={<IconPulse />}
            value={latest != null ? <><span class="ltr num">{toFa(latest)}</span><small>ms</small></> : failures > 0 ? 'بی‌پاسخ' : '…'}
            caption={'پینگ تا سرور' + (latest != null ? ` — ${latencyWord(latest)}` : '')}
            hint="زمان رفت و برگشت تا سرور تونل؛ پینگ داخل بازی، مسیر سرور تونل تا سرور بازی را هم دارد."
          />
          <Figure icon={<IconWaves />} value={samples.length ? <><span class="ltr num">{toFa(jit)}</span><small>ms</small></> : '…'} caption={live ? 'نوسان پینگ (جیتر)' : 'نوسان پینگ سرور'} />
          <Figure
            icon={<IconShield />}
            value={qualityWord(samples, failures)}
            caption={live ? 'کیفیت اتصال تا سرور' : 'کیفیت مسیر تا سرور'}
            hint="از همین اندازه‌گیری‌ها: پینگ، نوسان آن و پاسخ‌های گم‌شده تا سرور."
          />
          <Figure
            icon={<IconClock />}
            value={<span class="ltr num">{live && s.since != null ? formatDuration(now - s.since) : '—'}</span>}
            caption="مدت اتصال"
          />
        </div>
        <LatencyGraph samples={samples} />
      </div>

      {sub2?.active && (
        <div class="panel usage">
          <div class="usage-main">
            <div class="usage-head">
              <span>مصرف ترافیک</span>
              <span class="num">{usage ? `${formatBytes(usage.used)} از ${formatBytes(usage.total)}` : '—'}</span>
            </div>
            <div class="bar">
              <span class="bar-fill" style={{ width: `${pct}%` }} />
            </div>
          </div>
          <div class="plan-chip">
            <b class="ltr">{sub2.plan.toUpperCase()}</b>
            <small>{toFa(daysLeft(sub2.expiresAt, Date.now()))} روز مانده</small>
          </div>
        </div>
      )}
    </div>
  );
}
