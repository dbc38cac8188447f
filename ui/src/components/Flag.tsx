import { useId } from 'preact/hooks';
import type { JSX } from 'preact';

type Art = () => JSX.Element;

const H = 17;

function hBands(colours: string[]): Art {
  const share = H / colours.length;
  return () => <>{colours.map((c, i) => <rect key={i} x={0} y={i * share} width={24} height={share + 0.5} fill={c} />)}</>;
}

function vBands(colours: string[]): Art {
  const share = 24 / colours.length;
  return () => <>{colours.map((c, i) => <rect key={i} x={i * share} y={0} width={share + 0.5} height={H} fill={c} />)}</>;
}

function nordic(field: string, cross: string, inner?: string): Art {
  return () => (
    <>
      <rect width={24} height={H} fill={field} />
      <rect x={7} y={0} width={4} height={H} fill={cross} />
      <rect x={0} y={6.5} width={24} height={4} fill={cross} />
      {inner && <rect x={7.9} y={0} width={2.2} height={H} fill={inner} />}
      {inner && <rect x={0} y={7.4} width={24} height={2.2} fill={inner} />}
    </>
  );
}

const star = (cx: number, cy: number, r: number) => {
  const pts: string[] = [];
  for (let i = 0; i < 10; i++) {
    const a = -Math.PI / 2 + (i * Math.PI) / 5;
    const rr = i % 2 ? r * 0.42 : r;
    pts.push(`${(cx + rr * Math.cos(a)).toFixed(2)},${(cy + rr * Math.sin(a)).toFixed(2)}`);
  }
  return pts.join(' ');
};

const ART: Record<string, Art> = {
  IR: hBands(['#239f40', '#ffffff', '#da0000']),
  DE: hBands(['#000000', '#dd0000', '#ffce00']),
  NL: hBands(['#ae1c28', '#ffffff', '#21468b']),
  RU: hBands(['#ffffff', '#0039a6', '#d52b1e']),
  BG: hBands(['#ffffff', '#00966e', '#d62612']),
  AM: hBands(['#d90012', '#0033a0', '#f2a800']),
  EE: hBands(['#0072ce', '#000000', '#ffffff']),
  LT: hBands(['#fdb913', '#006a44', '#c1272d']),
  HU: hBands(['#ce2939', '#ffffff', '#477050']),
  UA: hBands(['#005bbb', '#ffd500']),
  PL: hBands(['#ffffff', '#dc143c']),
  ID: hBands(['#ce1126', '#ffffff']),
  FR: vBands(['#0055a4', '#ffffff', '#ef4135']),
  IT: vBands(['#008c45', '#ffffff', '#cd212a']),
  IE: vBands(['#169b62', '#ffffff', '#ff883e']),
  BE: vBands(['#000000', '#fdda24', '#ef3340']),
  RO: vBands(['#002b7f', '#fcd116', '#ce1126']),
  SE: nordic('#006aa7', '#fecc02'),
  FI: nordic('#ffffff', '#003580'),
  DK: nordic('#c8102e', '#ffffff'),
  NO: nordic('#ba0c2f', '#ffffff', '#00205b'),
  TR: () => (
    <>
      <rect width={24} height={H} fill="#e30a17" />
      <circle cx={9} cy={8.5} r={4.2} fill="#ffffff" />
      <circle cx={10.1} cy={8.5} r={3.4} fill="#e30a17" />
      <polygon points={star(15, 8.5, 2.1)} fill="#ffffff" />
    </>
  ),
  AE: () => (
    <>
      {hBands(['#00732f', '#ffffff', '#000000'])()}
      <rect width={7} height={H} fill="#ff0000" />
    </>
  ),
  US: () => (
    <>
      <rect width={24} height={H} fill="#ffffff" />
      {[0, 2, 4, 6].map((i) => <rect key={i} y={(i * H) / 7} width={24} height={H / 7} fill="#b22234" />)}
      <rect width={10} height={9} fill="#3c3b6e" />
    </>
  ),
  GB: () => (
    <>
      <rect width={24} height={H} fill="#012169" />
      <path d="M0,0 L24,17 M24,0 L0,17" stroke="#ffffff" stroke-width={3.4} />
      <path d="M0,0 L24,17 M24,0 L0,17" stroke="#c8102e" stroke-width={1.2} />
      <path d="M12,0 V17 M0,8.5 H24" stroke="#ffffff" stroke-width={5} />
      <path d="M12,0 V17 M0,8.5 H24" stroke="#c8102e" stroke-width={3} />
    </>
  ),
  JP: () => (
    <>
      <rect width={24} height={H} fill="#ffffff" />
      <circle cx={12} cy={8.5} r={4.5} fill="#bc002d" />
    </>
  ),
  CN: () => (
    <>
      <rect width={24} height={H} fill="#de2910" />
      <polygon points={star(5.5, 5, 3)} fill="#ffde00" />
    </>
  ),
  IN: () => (
    <>
      {hBands(['#ff9933', '#ffffff', '#138808'])()}
      <circle cx={12} cy={8.5} r={2.2} fill="none" stroke="#000080" stroke-width={0.7} />
    </>
  ),
  SA: () => (
    <>
      <rect width={24} height={H} fill="#165d31" />
      <rect x={6} y={10.5} width={12} height={1.4} rx={0.5} fill="#ffffff" />
      <rect x={7} y={5.5} width={10} height={1} rx={0.5} fill="#ffffff" opacity={0.85} />
    </>
  ),
  QA: () => (
    <>
      <rect width={24} height={H} fill="#8a1538" />
      <path d={`M0,0 H8 ${Array.from({ length: 9 }, (_, i) => `L10.5,${(i * 2 + 1) * (H / 18)} L8,${(i + 1) * 2 * (H / 18)}`).join(' ')} H0 Z`} fill="#ffffff" />
    </>
  ),
  KW: () => (
    <>
      {hBands(['#007a3d', '#ffffff', '#ce1126'])()}
      <path d="M0,0 L6,5.67 L6,11.33 L0,17 Z" fill="#000000" />
    </>
  ),
  BR: () => (
    <>
      <rect width={24} height={H} fill="#009c3b" />
      <path d="M12,2 L22,8.5 L12,15 L2,8.5 Z" fill="#ffdf00" />
      <circle cx={12} cy={8.5} r={3.6} fill="#002776" />
    </>
  ),
  CA: () => (
    <>
      <rect width={24} height={H} fill="#ffffff" />
      <rect width={6} height={H} fill="#d80621" />
      <rect x={18} width={6} height={H} fill="#d80621" />
      <path d="M12,3.5 L13,5.6 L14.6,5.1 L14,7.9 L15.6,7.3 L15.2,8.6 L16.4,9.2 L13.6,11.2 L13.9,12.4 L12.3,12 L12.3,14 L11.7,14 L11.7,12 L10.1,12.4 L10.4,11.2 L7.6,9.2 L8.8,8.6 L8.4,7.3 L10,7.9 L9.4,5.1 L11,5.6 Z" fill="#d80621" />
    </>
  ),
  SG: () => (
    <>
      <rect width={24} height={8.75} fill="#ef3340" />
      <rect y={8.5} width={24} height={8.5} fill="#ffffff" />
      <circle cx={5.2} cy={4.3} r={2.8} fill="#ffffff" />
      <circle cx={6.3} cy={4.3} r={2.6} fill="#ef3340" />
    </>
  ),
  AZ: () => (
    <>
      {hBands(['#0092bc', '#e4002b', '#00af66'])()}
      <circle cx={11.3} cy={8.5} r={2.4} fill="#ffffff" />
      <circle cx={12} cy={8.5} r={1.95} fill="#e4002b" />
      <polygon points={star(14.6, 8.5, 1.2)} fill="#ffffff" />
    </>
  ),
  GE: () => (
    <>
      <rect width={24} height={H} fill="#ffffff" />
      <rect x={10} width={4} height={H} fill="#ff0000" />
      <rect y={6.5} width={24} height={4} fill="#ff0000" />
    </>
  ),
};

export function hasFlag(code: string): boolean {
  return code.trim().toUpperCase() in ART;
}

export function Flag({ code, width = 24 }: { code: string; width?: number }) {
  const id = useId();
  const c = (code ?? '').trim().toUpperCase();
  const height = Math.round((width * 17) / 24);
  const art = ART[c];
  if (!art) {
    return (
      <span class="flag-missing" style={{ width: `${width}px`, height: `${height}px` }} role="img" aria-label={c || '—'}>
        {/^[A-Z]{2}$/.test(c) ? c : '—'}
      </span>
    );
  }
  const clip = `flag-${id}`;
  return (
    <svg class="flag" width={width} height={height} viewBox="0 0 24 17" role="img" aria-label={c}>
      <defs>
        <clipPath id={clip}>
          <rect width={24} height={17} rx={2.5} />
        </clipPath>
      </defs>
      <g clip-path={`url(#${clip})`}>{art()}</g>
      <rect x={0.25} y={0.25} width={23.5} height={16.5} rx={2.3} fill="none" stroke="rgba(255,255,255,0.18)" stroke-width={0.5} />
    </svg>
  );
}
