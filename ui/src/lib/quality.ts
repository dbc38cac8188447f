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

export function qualityWord(samples: readonly number[], failures: number): string {
  if (!samples.length) return '—';
  if (failures > samples.length / 3) return 'ناپایدار';
  const m = mean(samples);
  const j = jitter(samples);
  if (m <= 60 && j <= 15) return 'عالی';
  if (m <= 100 && j <= 30) return 'خوب';
  if (m <= 160) return 'متوسط';
  return 'ضعیف';
}
