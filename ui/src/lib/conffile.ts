/** A configuration file read for the editor: its text and the server name its file name suggests. */
export type ConfFile = { name: string; text: string } | { name: string; error: string };

export const CONF_FILE_MAX = 65536;
export const TOO_LARGE = 'فایل کانفیگ بزرگ‌تر از ۶۴ کیلوبایت است.';
export const NOT_TEXT = 'این فایل متن کانفیگ نیست (متن UTF-8 یا UTF-16 خوانده نشد).';

// Text files hold tabs and line ends, never other control characters.
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;

/** The file name without its extension ("de-fra.conf" → "de-fra"). */
export function suggestedName(fileName: string): string {
  const base = fileName.split(/[\\/]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  return (dot > 0 ? base.slice(0, dot) : base).trim();
}

/** UTF-8 with or without its mark, UTF-16 with its mark; anything else is refused. */
export function decodeConf(fileName: string, bytes: Uint8Array): ConfFile {
  const name = suggestedName(fileName);
  if (bytes.length > CONF_FILE_MAX) return { name, error: TOO_LARGE };
  let encoding = 'utf-8';
  let start = 0;
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) start = 3;
  else if (bytes[0] === 0xff && bytes[1] === 0xfe) (encoding = 'utf-16le'), (start = 2);
  else if (bytes[0] === 0xfe && bytes[1] === 0xff) (encoding = 'utf-16be'), (start = 2);
  let text: string;
  try {
    text = new TextDecoder(encoding, { fatal: true }).decode(bytes.subarray(start));
  } catch {
    return { name, error: NOT_TEXT };
  }
  if (CONTROL.test(text)) return { name, error: NOT_TEXT };
  return { name, text };
}

/** Reads the chosen or dropped files, each on its own. */
export async function readConfFiles(files: Iterable<File>): Promise<ConfFile[]> {
  return Promise.all(
    [...files].map(async (f) =>
      f.size > CONF_FILE_MAX ? { name: suggestedName(f.name), error: TOO_LARGE } : decodeConf(f.name, new Uint8Array(await f.arrayBuffer())),
    ),
  );
}
