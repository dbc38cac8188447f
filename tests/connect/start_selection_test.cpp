// What the connect made at start asks the engine for: the whole stored selection, as
// the page would ask for it: a custom game's programs, the companion programs, and the
// route domains of the chosen game and apps.
#include <gtest/gtest.h>

#ifdef __linux__
#include "support/netns.h"
#endif

#include "connect/rig.h"
#include "platform/paths.h"

namespace velkor::testing {
namespace {
using namespace std::chrono_literals;

// Stores the selection and the preference, then starts the core as the autostart entry
// does; "" when the tunnel came up, else why not. Fills the imported profile and the log.
std::string start_with(const json& selection, std::string& profile, std::vector<std::string>& log) {
  Rig rig(/*engine_installed=*/true);
  json sel = selection;
  sel["serverId"] = rig.server_id;
  if (!rig.core->call("save_selection", sel).contains("ok")) return "selection refused";
  if (!rig.core->call("set_preferences", {{"connectOnStart", true}}).contains("ok")) return "preference refused";
  if (rig.core->close_and_wait() != 0) return "first run did not end";
  auto opts = rig.machine.options(rig.server->url("/setup"));
  opts.extra_args = {"--background"};
  rig.core = std::make_unique<Headless>(opts);
  auto up = rig.core->wait_notice(
      [](const json& n) { return n.value("event", "") == "tunnel-state" && n["payload"] == "connected"; }, 30s);
  log = rig.log({"connect.start", "tunnel.route_domain"});
  if (!up) return "no connect at start";
  profile = read_text(rig.machine.state() / "profiles" / "velkor");
  rig.core->call("disconnect");
  rig.core->close_and_wait();
  return "";
}

TEST(ConnectOnStart, ACustomGameAndItsCompanionAppsConnect) {
  std::string profile;
  std::vector<std::string> log;
  // Steam as the companion: no route domains, so nothing asks the machine's DNS.
  auto why = start_with({{"customExe", " MyGame.exe , mygame.EXE, Tools.exe"}, {"customName", "بازی من"}, {"appIds", {15}}},
                        profile, log);
  ASSERT_EQ(why, "");
  const std::string steam = platform::kIsWindows ? "steam.exe, steamwebhelper.exe, steamservice.exe" : "steam";
  EXPECT_NE(profile.find("AllowedApps = MyGame.exe, Tools.exe, " + steam + "\n"), std::string::npos) << profile;
}

#ifdef __linux__
// The route domains are looked up as the profile is made: in a network namespace of its
// own, where every lookup fails at once and nothing leaves the machine. The tunnel comes
// up with the programs alone, and the log shows each domain was asked for.
TEST(ConnectOnStart, TheChosenAppsRouteDomainsGoToTheConnect) {
  auto out = in_netns([] {
    std::string profile;
    std::vector<std::string> log;
    // Dota 2 with Discord, whose voice service names its own domains.
    auto why = start_with({{"gameId", 4}, {"appIds", {21}}}, profile, log);
    std::string text = why.empty() ? "UP\n" : "DOWN " + why + "\n";
    for (const auto& l : log) text += l + "\n";
    return text;
  });
  if (!out) GTEST_SKIP() << "no network namespace can be made here";
  ASSERT_EQ(out->rfind("UP\n", 0), 0u) << *out;
  const std::string domains =
      "discord.com, discord.gg, discordapp.com, discordapp.net, discord.media, discordstatus.com, "
      "gateway.discord.gg, cdn.discordapp.com, media.discordapp.net, status.discord.com, "
      "dl.discordapp.net, updates.discord.com, "
      "*.discord.com, *.discord.gg, *.discordapp.com, *.discordapp.net, *.discord.media";
  EXPECT_NE(out->find(" domains=\"" + domains + "\"\n"), std::string::npos) << *out;
  for (const char* asked : {"discord.com", "gateway.discord.gg", "discord.media"})
    EXPECT_NE(out->find("tunnel.route_domain_resolution_failure domain=" + std::string(asked) + " "),
              std::string::npos)
        << asked << "\n" << *out;
}
#endif

}  // namespace
}  // namespace velkor::testing
