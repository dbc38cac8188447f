/**
 * Names joined with the Persian comma, each isolated: Latin names next to each other would
 * otherwise merge into one left-to-right run, and the ellipsis would cut the first ones.
 */
export function NameList({ names, class: cls = '' }: { names: readonly string[]; class?: string }) {
  return (
    <span class={`names ${cls}`} title={names.join('، ')}>
      {names.map((n, i) => (
        <>
          {i > 0 && '، '}
          <bdi>{n}</bdi>
        </>
      ))}
    </span>
  );
}
