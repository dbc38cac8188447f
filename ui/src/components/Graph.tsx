import { useId } from 'preact/hooks';
import { CLASS_COLOUR, latencyClass } from '../lib/format';
import { GRAPH_H, GRAPH_W, graphShape } from '../lib/graph';

export function LatencyGraph({ samples }: { samples: number[] }) {
  const id = useId();
  const shape = graphShape(samples);
  return (
    <svg class="graph" viewBox={`0 0 ${GRAPH_W} ${GRAPH_H}`} preserveAspectRatio="none" aria-hidden="true">
      {!shape ? (
        <line x1={6} x2={GRAPH_W - 6} y1={GRAPH_H / 2} y2={GRAPH_H / 2} stroke="rgba(148,163,184,0.35)" stroke-width={1.5} stroke-dasharray="4 7" vector-effect="non-scaling-stroke" />
      ) : (
        (() => {
          const colour = CLASS_COLOUR[latencyClass(samples[samples.length - 1])];
          const fill = `graph-fill-${id}`;
          const newest = shape.points[shape.points.length - 1];
          return (
            <>
              <defs>
                <linearGradient id={fill} x1="0" y1="0" x2="0" y2="1">
                  <stop offset="0" stop-color={colour} stop-opacity={0.28} />
                  <stop offset="1" stop-color={colour} stop-opacity={0} />
                </linearGradient>
              </defs>
              <path d={shape.area} fill={`url(#${fill})`} />
              <path d={shape.line} fill="none" stroke={colour} stroke-width={2.4} stroke-linejoin="round" stroke-linecap="round" vector-effect="non-scaling-stroke" />
              {/* a round-capped point keeps its 8 px size however the panel stretches the drawing */}
              <line class="graph-dot" x1={newest.x} y1={newest.y} x2={newest.x} y2={newest.y} stroke={colour} stroke-width={8} stroke-linecap="round" vector-effect="non-scaling-stroke" />
            </>
          );
        })()
      )}
    </svg>
  );
}
