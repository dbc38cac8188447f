// A start made by the autostart entry (--background): with "connect on start" on, the
// last selection connects to the last server once the engine is ready, through the
// connect command's own path; in every other case nothing connects.
#include <gtest/gtest.h>

#include "connect/rig.h"
#include "platform/paths.h"

namespace velkor::testing {
namespace {
using namespace std::chrono_literals;

TEST(ConnectOnStart, OnlyAnEntryStartWithThePreferenceAndAReadyEngineConnects) {
  struct Row {
    const char* name;
    bool engine_installed, preference, background;
    const char* skipped;  // the reason logged, or nullptr when it connects or nothing is tried
    bool connects;
  } rows[] = {
      {"entry start, preference on, engine ready", true, true, true, nullptr, true},
      {"engine not ready: nothing is installed unasked", false, true, true, "reason=engine_not_ready", false},
      {"preference off", true, false, true, "reason=preference_off", false},
      {"an ordinary start", true, true, false, nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(row.engine_installed);
    // Dota 2 with Steam: no route domains, so nothing asks the machine's DNS.
    ASSERT_TRUE(rig.core->call("save_selection", {{"gameId", 4}, {"appIds", {15}}, {"serverId", rig.server_id}})
                    .contains("ok"));
    ASSERT_TRUE(rig.core->call("set_preferences", {{"connectOnStart", row.preference}}).contains("ok"));
    ASSERT_EQ(rig.core->close_and_wait(), 0);

    auto opts = rig.machine.options(rig.server->url("/setup"));
    if (row.background) opts.extra_args = {"--background"};
    rig.core = std::make_unique<Headless>(opts);
    if (row.connects) {
      auto up = rig.core->wait_notice(
          [](const json& n) { return n.value("event", "") == "tunnel-state" && n["payload"] == "connected"; }, 30s);
      ASSERT_TRUE(up) << "no connect at start";
      auto info = rig.core->call("session_info")["ok"];
      EXPECT_EQ(info["state"], "connected");
      EXPECT_EQ(info["server_id"], rig.server_id);
      EXPECT_EQ(rig.tooltips(), (std::vector<std::string>{"Velkor — در حال اتصال…", "Velkor — متصل"}));
      // The programs as the page would join them: the game's, then Steam's, each once.
      const std::string apps = platform::kIsWindows ? "dota2.exe, steam.exe, steamwebhelper.exe, steamservice.exe"
                                                     : "dota2, steam";
      std::string imported = testing::read_text(rig.machine.state() / "profiles" / "velkor");
      EXPECT_NE(imported.find("AllowedApps = " + apps + "\n"), std::string::npos) << imported;
      EXPECT_TRUE(contains(rig.log({"autostart."}), "INFO autostart.connect server_id=" + std::to_string(rig.server_id)));
    } else {
      if (row.skipped)
        EXPECT_TRUE(eventually([&] {
          rig.pump();
          return contains(rig.log({"autostart."}), std::string("INFO autostart.connect_skipped ") + row.skipped);
        }));
      else
        rig.pump(1s);
      EXPECT_EQ(rig.core->call("tunnel_status")["ok"], "disconnected");
      EXPECT_TRUE(rig.tunnel_events().empty());
      EXPECT_TRUE(rig.machine.calls_of("wiresock-connect-cli.exe", "connect").empty());
    }
    EXPECT_EQ(rig.core->close_and_wait(), 0);
  }
}

}  // namespace
}  // namespace velkor::testing
