import { useId, useState } from 'preact/hooks';
import type { Game } from '../backend/types';

/** The product mark: a pulse line inside a rounded square. */
export function Mark({ size = 64, class: cls }: { size?: number; class?: string }) {
  const id = useId();
  const g = `mark-${id}`;
  return (
    <svg class={cls} width={size} height={size} viewBox="0 0 64 64" aria-hidden="true">
      <defs>
        <linearGradient id={g} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stop-color="#22d3ee" />
          <stop offset="1" stop-color="#818cf8" />
        </linearGradient>
      </defs>
      <rect x={1.25} y={1.25} width={61.5} height={61.5} rx={16} fill="#0b0f1a" stroke={`url(#${g})`} stroke-width={2.5} />
      <polyline points="12,36 22,36 27,20 35,46 40,30 52,30" fill="none" stroke={`url(#${g})`} stroke-width={4.5} stroke-linecap="round" stroke-linejoin="round" />
      <circle cx={52} cy={30} r={4} fill="#22d3ee" />
    </svg>
  );
}

/** Three bars; the first `lit` in the current colour. */
export function SignalBars({ lit }: { lit: number }) {
  const heights = [5, 9, 13];
  return (
    <svg class="bars" width={16} height={16} viewBox="0 0 16 16" aria-hidden="true">
      {heights.map((h, i) => (
        <rect key={i} x={1.5 + i * 5} y={14.5 - h} width={3} height={h} rx={1} fill={i < lit ? 'currentColor' : 'rgba(148,163,184,0.25)'} />
      ))}
    </svg>
  );
}

export function Spinner({ size = 16, class: cls = '' }: { size?: number; class?: string }) {
  return <span class={`spinner ${cls}`} style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true" />;
}

export function coverCandidates(entry: { bannerUrl?: string; slug: string }): string[] {
  const out: string[] = [];
  for (const c of [entry.bannerUrl?.trim() ?? '', `/covers/${entry.slug}.jpg`, '/covers/default.jpg']) {
    if (c && !out.includes(c)) out.push(c);
  }
  return out;
}

// Root-relative cover paths are resolved against the page so it also works from a sub-folder.
const resolve = (src: string) => (src.startsWith('/covers/') ? `.${src}` : src);

/** Our own covers come in two sizes: an ordinary screen decodes the small one (a third of the pixels). */
export function coverSrcSet(src: string): string | undefined {
  if (!src.startsWith('/covers/')) return undefined;
  return `.${src.replace('/covers/', '/covers/small/')} 1x, .${src} 2x`;
}

export function Cover({ entry, class: cls = '' }: { entry: Pick<Game, 'slug' | 'name'> & { bannerUrl?: string }; class?: string }) {
  const list = coverCandidates(entry);
  const [at, setAt] = useState(0);
  const key = list.join('|');
  const [seen, setSeen] = useState(key);
  if (seen !== key) {
    setSeen(key);
    setAt(0);
  }
  const src = list[Math.min(at, list.length - 1)];
  return (
    <img
      class={`cover ${cls}`}
      src={resolve(src)}
      srcset={coverSrcSet(src)}
      alt=""
      title={entry.name}
      draggable={false}
      // cards far down the list cost no decoded picture until they come near the view
      loading="lazy"
      decoding="async"
      onError={() => setAt((i) => (i < list.length - 1 ? i + 1 : i))}
    />
  );
}
