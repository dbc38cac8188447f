export function mean(samples: readonly number[]): number {
  return samples.length ? Math.round(samples.reduce((a, b) => a + b, 0) / samples.length) : 0;
}

export function jitter(samples: readonly number[]): number {
  const last = samples.slice(-20);
  if (last.length < 2) return 0;
  let sum = 0;
  for (let i = 1; i < last.length; i++) sum += Math.abs(last[i] - last[i - 1]);
  return Math.round(sum / (last.length - 1));
}

/**
 * The path to the server as the echoes measure it: the share of echoes lost first, then
 * the delay and its jitter. It says nothing of the game's own server beyond.
 */
export function qualityWord(samples: readonly number[], failures: number): string {
  const sent = samples.length + failures;
  if (!sent) return '—';
  if (!samples.length) return 'بی‌پاسخ';
  const loss = failures / sent;
  if (loss > 0.25) return 'ناپایدار';
  const m = mean(samples);
  const j = jitter(samples);
  if (loss <= 0.02 && m <= 60 && j <= 15) return 'عالی';
  if (loss <= 0.05 && m <= 100 && j <= 30) return 'خوب';
  if (m <= 160 && j <= 60) return 'متوسط';
  return 'ضعیف';
}
