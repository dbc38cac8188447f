import type { Game } from '../backend/types';

/**
 * Persian names and the spellings players type, by catalogue slug. Searched beside the
 * Latin name, the slug and the program names.
 */
export const ALIASES: Record<string, string[]> = {
  valorant: ['والورانت', 'ولورانت', 'والرانت'],
  cs2: ['کانتر', 'کانتر استرایک', 'کانتر استرایک ۲', 'سی اس', 'سی اس ۲', 'سی‌اس۲'],
  faceit: ['فیسیت', 'فیس ایت'],
  dota2: ['دوتا', 'دوتا ۲', 'دوتا2'],
  lol: ['لیگ', 'لیگ آف لجندز', 'لول'],
  fortnite: ['فورتنایت', 'فورت نایت'],
  'marvel-rivals': ['مارول', 'مارول رایولز', 'مارول ریوالز'],
  pubg: ['پابجی', 'پاب جی'],
  apex: ['اپکس', 'ایپکس', 'اپکس لجندز'],
  cod: ['کالاف', 'کال آف دیوتی', 'کالاف دیوتی'],
  'rocket-league': ['راکت لیگ'],
  gta5: ['جی تی ای', 'جی‌تی‌ای', 'جی تی ای آنلاین', 'جی تی ای ۵'],
  rust: ['راست'],
  fc25: ['فیفا', 'اف سی', 'اف سی ۲۵', 'فیفا ۲۵'],
  steam: ['استیم', 'استیم کلاینت'],
  'epic-games': ['اپیک', 'اپیک گیمز'],
  'riot-client': ['رایت', 'رایوت', 'رایت کلاینت'],
  'ea-app': ['ای ای', 'اوریجین'],
  'ubisoft-connect': ['یوبی سافت', 'یوبیسافت'],
  'battle-net': ['بتل نت', 'بتل‌نت', 'بلیزارد'],
  discord: ['دیسکورد', 'دیس کورد', 'دیسکرد'],
  spotify: ['اسپاتیفای', 'اسپاتیفای موزیک'],
  minecraft: ['ماینکرافت', 'ماین کرفت', 'ماینکرفت'],
};

const DIGITS = /[۰-۹٠-٩]/g;

/**
 * One spelling for comparing: Latin digits for Persian and Arabic ones, Persian ی and ک for
 * the Arabic letters, no joiners, tatweel or spaces, lower case.
 */
export function foldForSearch(text: string): string {
  return text
    .replace(DIGITS, (d) => String((d.charCodeAt(0) - (d >= '۰' ? 0x06f0 : 0x0660)) % 10))
    .replace(/[يى]/g, 'ی')
    .replace(/ك/g, 'ک')
    .replace(/[\u200c\u200d\u0640\s]/g, '')
    .toLowerCase();
}

export function matchesQuery(g: Game, query: string): boolean {
  const q = foldForSearch(query);
  if (!q) return true;
  return [g.name, g.slug, g.exeWindows, g.exeLinux, ...(ALIASES[g.slug] ?? [])].some((f) => foldForSearch(f).includes(q));
}
