import { splitMixed } from '../lib/mixed';

/** A message whose Latin details are isolated left-to-right runs inside the Persian sentence. */
export function Mixed({ text }: { text: string }) {
  return (
    <>
      {splitMixed(text).map((p, i) =>
        p.ltr ? (
          <bdi dir="ltr" key={i}>
            {p.text}
          </bdi>
        ) : (
          p.text
        ),
      )}
    </>
  );
}
