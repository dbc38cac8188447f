#include "api/catalogue.h"

#include "dev/obfuscation.h"

namespace velkor::api {

namespace {
// The voice service's own host names and wildcard patterns (6 parent domains).
constexpr const char* kDiscordDomains =
    "discord.com, discord.gg, discordapp.com, discordapp.net, discord.media, discordstatus.com, "
    "gateway.discord.gg, cdn.discordapp.com, media.discordapp.net, status.discord.com, "
    "dl.discordapp.net, updates.discord.com, "
    "*.discord.com, *.discord.gg, *.discordapp.com, *.discordapp.net, *.discord.media";
}  // namespace

const std::vector<Game>& catalogue() {
  static const std::vector<Game> table = {
      {1, "valorant", "Valorant", "game", "VALORANT-Win64-Shipping.exe, RiotClientServices.exe", "", ""},
      {2, "cs2", "Counter-Strike 2", "game",
       "cs2.exe, steam.exe, steamwebhelper.exe, FACEITClient.exe, FACEITAC.exe, FACEITService.exe", "cs2", ""},
      {3, "faceit", "FACEIT", "game", "FACEITClient.exe, FACEITAC.exe, FACEITService.exe", "", ""},
      {4, "dota2", "Dota 2", "game", "dota2.exe, steam.exe, steamwebhelper.exe", "dota2", ""},
      {5, "lol", "League of Legends", "game",
       "League of Legends.exe, LeagueClient.exe, RiotClientServices.exe", "", ""},
      {6, "fortnite", "Fortnite", "game",
       "FortniteClient-Win64-Shipping.exe, EpicGamesLauncher.exe, EpicWebHelper.exe", "", ""},
      {7, "marvel-rivals", "Marvel Rivals", "game",
       "MarvelRivals_Launcher.exe, Marvel-Win64-Shipping.exe, Marvel.exe", "", ""},
      {8, "pubg", "PUBG: Battlegrounds", "game", "TslGame.exe, steam.exe, steamwebhelper.exe", "", ""},
      {9, "apex", "Apex Legends", "game",
       "r5apex.exe, steam.exe, steamwebhelper.exe, EADesktop.exe, EABackgroundService.exe", "", ""},
      {10, "cod", "Call of Duty", "game",
       "cod.exe, bootstrapper.exe, Battle.net.exe, Battle.net Helper.exe, Agent.exe", "", ""},
      {11, "rocket-league", "Rocket League", "game",
       "RocketLeague.exe, EpicGamesLauncher.exe, EpicWebHelper.exe", "", ""},
      {12, "gta5", "GTA Online", "game", "GTA5.exe, PlayGTAV.exe, Launcher.exe, RockstarService.exe", "", ""},
      {13, "rust", "Rust", "game", "RustClient.exe, steam.exe, steamwebhelper.exe", "", ""},
      {14, "fc25", "EA FC 25", "game", "FC25.exe, EADesktop.exe, EABackgroundService.exe", "", ""},
      {15, "steam", "Steam", "app", "steam.exe, steamwebhelper.exe, steamservice.exe", "steam", ""},
      {16, "epic-games", "Epic Games", "app", "EpicGamesLauncher.exe, EpicWebHelper.exe", "", ""},
      {17, "riot-client", "Riot Client", "app", "RiotClientServices.exe, RiotClientUx.exe", "", ""},
      {18, "ea-app", "EA app", "app", "EADesktop.exe, EABackgroundService.exe", "", ""},
      {19, "ubisoft-connect", "Ubisoft Connect", "app",
       "upc.exe, UbisoftConnect.exe, UbisoftConnectWebCore.exe", "", ""},
      {20, "battle-net", "Battle.net", "app", "Battle.net.exe, Battle.net Helper.exe, Agent.exe", "", ""},
      {21, "discord", "Discord", "app",
       "Discord.exe, DiscordPTB.exe, DiscordCanary.exe, DiscordDevelopment.exe", "discord", kDiscordDomains},
      {22, "spotify", "Spotify", "app", "Spotify.exe, SpotifyAB.exe, SpotifyWebHelper.exe", "spotify", ""},
      {23, "minecraft", "Minecraft", "app",
       "MinecraftLauncher.exe, Minecraft.exe, prismlauncher.exe, PrismLauncher.exe, TLauncher.exe, "
       "CurseForge.exe, CurseForgeApp.exe, Lunar Client.exe, Badlion Client.exe, ATLauncher.exe, "
       "GDLauncher.exe, MultiMC.exe, PolyMC.exe, Feather Client.exe, Modrinth App.exe",
       "minecraft-launcher, prismlauncher, tlauncher, curseforge, lunar-client, badlion, atlauncher, "
       "gdlauncher, multimc, polymc, feather, modrinth-app",
       ""},
  };
  return table;
}

json games_json() {
  json arr = json::array();
  for (const auto& g : catalogue()) {
    json o = json::object();
    o["id"] = g.id;
    o["slug"] = g.slug;
    o["name"] = g.name;
    o["kind"] = g.kind;
    o["bannerUrl"] = "";
    o["exeWindows"] = g.exe_windows;
    o["exeLinux"] = g.exe_linux;
    o["routeDomains"] = g.route_domains;
    arr.push_back(std::move(o));
  }
  return arr;
}

json servers_json(const std::vector<dev::DevConfig>& configs) {
  json arr = json::array();
  for (const auto& c : configs) {
    auto ep = dev::parse_endpoint(c.conf);
    json o = json::object();
    o["id"] = c.id;
    o["name"] = c.name;
    std::string location;
    if (ep) {
      // An IPv6 host keeps its brackets, or its last group reads as the port.
      std::string host = ep->host.find(':') != std::string::npos ? "[" + ep->host + "]" : ep->host;
      location = ep->port == 0 ? host : host + ":" + std::to_string(ep->port);
    }
    o["location"] = location;
    o["country"] = c.country;
    o["endpointHost"] = ep ? ep->host : "";
    o["obfuscated"] = dev::is_obfuscated(c.conf);
    arr.push_back(std::move(o));
  }
  return arr;
}

}  // namespace velkor::api
