import type { Game } from './types';

const DISCORD_DOMAINS = [
  'discord.com', 'discord.gg', 'discord.media', 'discordapp.com', 'discordstatus.com',
  'gateway.discord.gg', 'cdn.discordapp.com', 'media.discordapp.net', 'dl.discordapp.net',
  'router.discordapp.net', 'latency.discord.media', 'updates.discord.com',
  '*.discord.com', '*.discord.gg', '*.discord.media', '*.discordapp.com', '*.discordapp.net',
].join(', ');

type Row = [slug: string, name: string, kind: 'game' | 'app', exeWindows: string, exeLinux?: string, routeDomains?: string];

const ROWS: Row[] = [
  ['valorant', 'Valorant', 'game', 'VALORANT-Win64-Shipping.exe, RiotClientServices.exe'],
  ['cs2', 'Counter-Strike 2', 'game', 'cs2.exe, steam.exe, steamwebhelper.exe, FACEITClient.exe, FACEITAC.exe, FACEITService.exe', 'cs2'],
  ['faceit', 'FACEIT', 'game', 'FACEITClient.exe, FACEITAC.exe, FACEITService.exe'],
  ['dota2', 'Dota 2', 'game', 'dota2.exe, steam.exe, steamwebhelper.exe', 'dota2'],
  ['lol', 'League of Legends', 'game', 'League of Legends.exe, LeagueClient.exe, RiotClientServices.exe'],
  ['fortnite', 'Fortnite', 'game', 'FortniteClient-Win64-Shipping.exe, EpicGamesLauncher.exe, EpicWebHelper.exe'],
  ['marvel-rivals', 'Marvel Rivals', 'game', 'MarvelRivals_Launcher.exe, Marvel-Win64-Shipping.exe, Marvel.exe'],
  ['pubg', 'PUBG: Battlegrounds', 'game', 'TslGame.exe, steam.exe, steamwebhelper.exe'],
  ['apex', 'Apex Legends', 'game', 'r5apex.exe, steam.exe, steamwebhelper.exe, EADesktop.exe, EABackgroundService.exe'],
  ['cod', 'Call of Duty', 'game', 'cod.exe, bootstrapper.exe, Battle.net.exe, Battle.net Helper.exe, Agent.exe'],
  ['rocket-league', 'Rocket League', 'game', 'RocketLeague.exe, EpicGamesLauncher.exe, EpicWebHelper.exe'],
  ['gta5', 'GTA Online', 'game', 'GTA5.exe, PlayGTAV.exe, Launcher.exe, RockstarService.exe'],
  ['rust', 'Rust', 'game', 'RustClient.exe, steam.exe, steamwebhelper.exe'],
  ['fc25', 'EA FC 25', 'game', 'FC25.exe, EADesktop.exe, EABackgroundService.exe'],
  ['steam', 'Steam', 'app', 'steam.exe, steamwebhelper.exe, steamservice.exe', 'steam'],
  ['epic-games', 'Epic Games', 'app', 'EpicGamesLauncher.exe, EpicWebHelper.exe'],
  ['riot-client', 'Riot Client', 'app', 'RiotClientServices.exe, RiotClientUx.exe'],
  ['ea-app', 'EA app', 'app', 'EADesktop.exe, EABackgroundService.exe'],
  ['ubisoft-connect', 'Ubisoft Connect', 'app', 'upc.exe, UbisoftConnect.exe, UbisoftConnectWebCore.exe'],
  ['battle-net', 'Battle.net', 'app', 'Battle.net.exe, Battle.net Helper.exe, Agent.exe'],
  ['discord', 'Discord', 'app', 'Discord.exe, DiscordPTB.exe, DiscordCanary.exe, DiscordDevelopment.exe', 'discord', DISCORD_DOMAINS],
  ['spotify', 'Spotify', 'app', 'Spotify.exe, SpotifyAB.exe, SpotifyWebHelper.exe', 'spotify'],
  ['minecraft', 'Minecraft', 'app',
    'MinecraftLauncher.exe, Minecraft.exe, prismlauncher.exe, PrismLauncher.exe, TLauncher.exe, CurseForge.exe, CurseForgeApp.exe, Lunar Client.exe, Badlion Client.exe, ATLauncher.exe, GDLauncher.exe, MultiMC.exe, PolyMC.exe, Feather Client.exe, Modrinth App.exe',
    'minecraft-launcher, prismlauncher, tlauncher, curseforge, lunar-client, badlion, atlauncher, gdlauncher, multimc, polymc, feather, modrinth-app'],
];

/** The built-in catalogue as the demo serves it: covers point at the page's own pictures. */
export function demoCatalogue(): Game[] {
  return ROWS.map(([slug, name, kind, exeWindows, exeLinux = '', routeDomains = ''], i) => ({
    id: i + 1, slug, name, kind, bannerUrl: `/covers/${slug}.jpg`, exeWindows, exeLinux, routeDomains,
  }));
}

export const CATALOGUE_SLUGS = ROWS.map((r) => r[0]);
export const CATALOGUE_NAMES = ROWS.map((r) => r[1]);
