const FA = '۰۱۲۳۴۵۶۷۸۹';

export function toFa(v: string | number): string {
  return String(v).replace(/[0-9]/g, (d) => FA[Number(d)]);
}

const GIB = 1073741824;
const MIB = 1048576;

export function formatBytes(bytes: number | null | undefined): string {
  if (!bytes || !(bytes > 0)) return `${toFa(0)} مگابایت`;
  const g = bytes / GIB;
  if (g >= 1) {
    const v = g >= 10 ? Math.round(g) : Math.round(g * 10) / 10;
    // "٫" is the Persian decimal separator.
    return `${toFa(String(v).replace(/\.0$/, '').replace('.', '٫'))} گیگ`;
  }
  return `${toFa(Math.max(1, Math.round(bytes / MIB)))} مگ`;
}

export function daysLeft(expiresAt: number, now: number): number {
  return Math.max(0, Math.ceil((expiresAt - now) / 86400000));
}

const two = (n: number) => String(Math.trunc(n)).padStart(2, '0');

export function formatDuration(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const text = h > 0 ? `${two(h)}:${two(m)}:${two(s % 60)}` : `${two(m)}:${two(s % 60)}`;
  return toFa(text);
}

export type LatencyClass = 'good' | 'mid' | 'bad';

export function latencyClass(ms: number): LatencyClass {
  return ms <= 80 ? 'good' : ms <= 150 ? 'mid' : 'bad';
}

export function latencyWord(ms: number): string {
  return ms <= 50 ? 'عالی' : ms <= 80 ? 'خوب' : ms <= 150 ? 'متوسط' : 'ضعیف';
}

export const CLASS_COLOUR: Record<LatencyClass, string> = { good: '#34d399', mid: '#fbbf24', bad: '#f87171' };
export const CLASS_BARS: Record<LatencyClass, number> = { good: 3, mid: 2, bad: 1 };

/** "۲۵٪ از دست رفته": the share of echoes that never came back. */
export function lossText(loss: number): string {
  return `${toFa(loss)}٪ از دست رفته`;
}

/** The words for a server's latency history, for those who cannot see its drawing. */
export function historyText(values: readonly number[]): string {
  return `تاریخچهٔ تأخیر: کمترین ${toFa(Math.min(...values))}، بیشترین ${toFa(Math.max(...values))} میلی‌ثانیه`;
}
