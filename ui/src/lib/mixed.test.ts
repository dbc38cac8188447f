import { describe, expect, it } from 'vitest';
import { hasControlChars, splitMixed } from './mixed';

describe('mixed-direction messages', () => {
  it.each([
    ['اتصال ناموفق: Access is denied (5)', [['اتصال ناموفق: ', false], ['Access is denied (5)', true]]],
    ['کانفیگ بخش [Interface] ندارد', [['کانفیگ بخش ', false], ['[Interface]', true], [' ندارد', false]]],
    ['فایل C:\\Program Files\\X.exe پیدا نشد.', [['فایل ', false], ['C:\\Program Files\\X.exe', true], [' پیدا نشد.', false]]],
    ['سرور پاسخ نداد', [['سرور پاسخ نداد', false]]],
    ['Timeout', [['Timeout', true]]],
    ['', []],
  ])('%s', (text, pieces) => {
    expect(splitMixed(text).map((p) => [p.text, p.ltr])).toEqual(pieces);
    expect(splitMixed(text).map((p) => p.text).join('')).toBe(text);
  });

  it('finds line breaks and other control characters, and nothing else', () => {
    for (const t of ['a\nb', 'a\r', '\tx', 'x\u0000', 'x\u2028y', 'x\u0085']) expect(hasControlChars(t)).toBe(true);
    for (const t of ['Battle.net.exe', 'C:\\Games\\My Game', 'بازی من', '*.discord.gg, a.com']) expect(hasControlChars(t)).toBe(false);
  });
});
