/** A named point in the page's boot, kept by the view's performance timeline (the window
 *  bench reads them); costs one entry, sends nothing anywhere. */
export function mark(step: string): void {
  try {
    performance.mark('velkor:' + step);
  } catch {
    /* a view without user timing */
  }
}
