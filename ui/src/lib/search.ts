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

/** The other names players know the catalogue's games by, in Latin letters. */
export const OTHER_NAMES: Record<string, string[]> = {
  cs2: ['Counter Strike', 'CS GO', 'CSGO', 'CS 2'],
  dota2: ['Dota'],
  lol: ['LoL', 'League'],
  'marvel-rivals': ['Rivals'],
  pubg: ['PlayerUnknown\'s Battlegrounds', 'Battlegrounds'],
  apex: ['Apex'],
  cod: ['COD', 'Warzone', 'Modern Warfare', 'Black Ops'],
  'rocket-league': ['RL'],
  gta5: ['GTA V', 'GTA 5', 'Grand Theft Auto', 'GTAV'],
  fc25: ['FIFA', 'EA Sports FC', 'FC 25'],
  'epic-games': ['Epic', 'Epic Games Launcher'],
  'riot-client': ['Riot'],
  'ea-app': ['Origin', 'EA Desktop'],
  'ubisoft-connect': ['Uplay', 'Ubisoft'],
  'battle-net': ['Battlenet', 'Blizzard'],
  minecraft: ['MC', 'TLauncher', 'Prism Launcher', 'CurseForge'],
};

const DIGITS = /[۰-۹٠-٩]/g;

/**
 * One spelling for comparing: Latin digits for Persian and Arabic ones, Persian ی and ک for
 * the Arabic letters, no joiners, tatweel, spaces or punctuation, lower case.
 */
export function foldForSearch(text: string): string {
  return words(text).join('');
}

/** The folded words of a name: "Counter-Strike 2" is counter, strike, 2. */
function words(text: string): string[] {
  return text
    .replace(DIGITS, (d) => String((d.charCodeAt(0) - (d >= '۰' ? 0x06f0 : 0x0660)) % 10))
    .replace(/[يى]/g, 'ی')
    .replace(/ك/g, 'ک')
    .replace(/[\u200c\u200d\u0640]/g, '')
    .toLowerCase()
    .split(/[^\p{L}\p{N}\p{M}]+/u)
    .filter(Boolean);
}

/** From the start of one of the name's words on, however the player spaces or punctuates it. */
function nameMatches(name: string, q: string): boolean {
  const w = words(name);
  return w.some((_, i) => w.slice(i).join('').startsWith(q));
}

/** Program names count only whole, with or without their extension: "ea" is not in "steam.exe". */
function programMatches(list: string, q: string): boolean {
  return list.split(',').some((p) => {
    const whole = foldForSearch(p);
    return whole !== '' && (whole === q || foldForSearch(p.replace(/\.[A-Za-z0-9]{1,4}\s*$/, '')) === q);
  });
}

export function matchesQuery(g: Game, query: string): boolean {
  const q = foldForSearch(query);
  if (!q) return true;
  const names = [g.name, g.slug, ...(ALIASES[g.slug] ?? []), ...(OTHER_NAMES[g.slug] ?? [])];
  return names.some((n) => nameMatches(n, q)) || programMatches(g.exeWindows, q) || programMatches(g.exeLinux, q);
}
