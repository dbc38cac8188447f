export const GRAPH_W = 560;
export const GRAPH_H = 96;
const M = 6;

export interface GraphShape {
  points: { x: number; y: number }[];
  line: string;
  area: string;
}

/** Newest sample at the left edge, older ones running right; null below two samples. */
export function graphShape(samples: readonly number[]): GraphShape | null {
  const shown = samples.slice(-40);
  const n = shown.length;
  if (n < 2) return null;
  const top = Math.max(Math.max(...shown), 60);
  const bottom = Math.max(0, Math.min(...shown) - 8);
  const span = Math.max(top - bottom, 12);
  const step = (GRAPH_W - 2 * M) / 39;
  const points = shown.map((v, k) => ({
    x: M + (n - 1 - k) * step,
    y: M + (1 - (v - bottom) / span) * (GRAPH_H - 2 * M),
  }));
  const fmt = (p: { x: number; y: number }) => `${+p.x.toFixed(2)},${+p.y.toFixed(2)}`;
  const line = 'M' + points.map(fmt).join(' L');
  const base = GRAPH_H - M;
  const area = `${line} L${+points[n - 1].x.toFixed(2)},${base} L${+points[0].x.toFixed(2)},${base} Z`;
  return { points, line, area };
}

export const SPARK_W = 56;
export const SPARK_H = 18;

/** A server's history as a polyline, newest at the left as in the live graph; null below two figures. */
export function sparkLine(values: readonly number[]): string | null {
  const n = values.length;
  if (n < 2) return null;
  const lo = Math.min(...values);
  const span = Math.max(Math.max(...values) - lo, 10);
  const step = (SPARK_W - 2) / (n - 1);
  return values
    .map((v, k) => `${+(1 + (n - 1 - k) * step).toFixed(2)},${+(SPARK_H - 2 - ((v - lo) / span) * (SPARK_H - 4)).toFixed(2)}`)
    .join(' ');
}
