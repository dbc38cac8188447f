/** A piece of a message: Latin pieces are laid out on their own, left to right. */
export interface Piece {
  text: string;
  ltr: boolean;
}

// From a Latin letter (with an opening bracket or quote before it) up to the next Persian letter.
const LATIN_RUN = /[[("'«]?[A-Za-z][^\u0600-\u06ff\u200c]*/g;

/**
 * Splits a message into Persian and Latin pieces, so that an operating-system detail such as
 * "Access is denied (5)" is isolated from the right-to-left sentence around it and reads whole.
 */
export function splitMixed(text: string): Piece[] {
  const out: Piece[] = [];
  let at = 0;
  for (const m of text.matchAll(LATIN_RUN)) {
    const run = m[0].trimEnd();
    const start = m.index!;
    if (start > at) out.push({ text: text.slice(at, start), ltr: false });
    out.push({ text: run, ltr: true });
    at = start + run.length;
  }
  if (at < text.length) out.push({ text: text.slice(at), ltr: false });
  return out;
}

const CONTROL = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/;

/** Line breaks and other control characters, which would split a line of the tunnel profile. */
export const hasControlChars = (text: string) => CONTROL.test(text);

export const CONTROL_CHAR_TEXT = 'نام فایل‌ها، پوشه‌ها و دامنه‌ها نباید نویسهٔ کنترلی (مانند خط جدید) داشته باشد.';
