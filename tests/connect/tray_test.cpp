// The tray as the headless host reports it: its state, icon and menu follow the tunnel,
// a drop, a give-up and a return are notified (unless turned off), a stop the player
// asked for is not, and the menu's connect uses the last selection.
#include <gtest/gtest.h>

#include "connect/rig.h"
#include "platform/paths.h"

namespace velkor::testing {
namespace {
using namespace std::chrono_literals;

struct TrayRig : Rig {
  explicit TrayRig(const std::string& backoff = "50,50,50,50,50,50")
      : Rig(/*engine_installed=*/true,
            {"VELKOR_TEST_WATCH_INTERVAL_MS=200", "VELKOR_TEST_RECONNECT_BACKOFF_MS=" + backoff},
            /*serve=*/false) {}
  bool until(const std::function<bool()>& pred) {
    return eventually([&] {
      pump();
      return pred();
    });
  }
  std::vector<std::string> notified() {
    std::vector<std::string> out;
    for (auto& n : core->notices())
      if (n.contains("tray_notification")) out.push_back(n["tray_notification"]["kind"]);
    return out;
  }
  std::vector<json> notifications() {
    std::vector<json> out;
    for (auto& n : core->notices())
      if (n.contains("tray_notification")) out.push_back(n["tray_notification"]);
    return out;
  }
  std::vector<std::string> icons() {
    std::vector<std::string> out;
    for (auto& n : core->notices())
      if (n.contains("tray_state")) out.push_back(n["tray_state"]["icon"]);
    return out;
  }
  json last_state() {
    json last = json::object();
    for (auto& n : core->notices())
      if (n.contains("tray_state")) last = n["tray_state"];
    return last;
  }
  std::size_t connects() { return machine.calls_of("wiresock-connect-cli.exe", "connect").size(); }
  void connect_up() { ASSERT_EQ(connect(server_id).value("ok", json()), "connected"); }
  void drop() { machine.remove_knob("tunnel.up"); }
};

const json kUpMenu = {"show", "disconnect", "quit"};
const json kDownMenu = {"show", "connect", "quit"};

TEST(Tray, IconMenuAndNotificationsFollowADropAReturnAndAGiveUp) {
  TrayRig rig("20,20,20,20,20,20");
  rig.connect_up();
  ASSERT_TRUE(rig.until([&] { return rig.last_state().value("icon", "") == "connected"; }));
  EXPECT_EQ(rig.last_state()["items"], kUpMenu);

  rig.drop();
  ASSERT_TRUE(rig.until([&] { return rig.notified() == std::vector<std::string>{"drop", "reconnected"}; }))
      << dump_compact(json(rig.notified()));
  EXPECT_EQ(rig.icons(), (std::vector<std::string>{"connected", "connecting", "connected"}));

  rig.machine.knob("connect.code", "1");
  rig.drop();
  ASSERT_TRUE(rig.until([&] { return rig.notified().size() == 4; })) << dump_compact(json(rig.notified()));
  EXPECT_EQ(rig.notified(), (std::vector<std::string>{"drop", "reconnected", "drop", "gave_up"}));
  // The give-up says why, in the core's own words.
  const std::string why = "اتصال مجدد پس از ۶ تلاش برقرار نشد";
  EXPECT_EQ(rig.notifications()[3]["body"].get<std::string>().substr(0, why.size()), why);
  EXPECT_EQ(rig.last_state(), (json{{"state", "down"}, {"icon", "down"}, {"items", kDownMenu}}));
  rig.expect_clean();
}

TEST(Tray, AStopAskedForIsNoNewsAndNotificationsCanBeTurnedOff) {
  TrayRig rig;
  rig.connect_up();
  rig.core->tray("disconnect");
  ASSERT_TRUE(rig.until([&] { return rig.last_state().value("icon", "") == "down"; }));
  rig.connect_up();
  rig.core->call("disconnect");
  rig.pump(300ms);
  EXPECT_TRUE(rig.notified().empty()) << dump_compact(json(rig.notified()));

  ASSERT_TRUE(rig.core->call("set_preferences", {{"notifications", false}}).contains("ok"));
  rig.connect_up();
  rig.pump(100ms);
  const std::size_t before = rig.icons().size();
  rig.drop();
  // The icon still tells: amber while it comes back, then green.
  ASSERT_TRUE(rig.until([&] { return rig.icons().size() == before + 2 && rig.icons().back() == "connected"; }))
      << dump_compact(json(rig.icons()));
  EXPECT_EQ(rig.icons()[before], "connecting");
  EXPECT_TRUE(rig.notified().empty()) << dump_compact(json(rig.notified()));
  rig.expect_clean();
}

TEST(Tray, ConnectUsesTheLastSelectionAndOpensTheWindowWithoutOne) {
  TrayRig rig;
  rig.core->tray("connect");
  ASSERT_TRUE(rig.until([&] {
    for (auto& n : rig.core->notices())
      if (n.value("window", "") == "shown") return true;
    return false;
  }));
  EXPECT_EQ(rig.connects(), 0u);
  EXPECT_TRUE(contains(rig.log({"tray."}), "INFO tray.connect_skipped reason=no_selection"));

  // Companion apps alone (game id 0): Steam, no game.
  ASSERT_TRUE(rig.core->call("save_selection", {{"gameId", 0}, {"appIds", {15}}, {"serverId", rig.server_id}})
                  .contains("ok"));
  rig.core->tray("connect");
  ASSERT_TRUE(rig.until([&] { return rig.last_state().value("icon", "") == "connected"; }))
      << dump_compact(json(rig.icons()));
  EXPECT_EQ(rig.icons(), (std::vector<std::string>{"connecting", "connected"}));
  EXPECT_EQ(rig.tunnel_events(), (std::vector<std::string>{"connecting", "connected"}));
  const std::string apps = platform::kIsWindows ? "steam.exe, steamwebhelper.exe, steamservice.exe" : "steam";
  std::string imported = testing::read_text(rig.machine.state() / "profiles" / "velkor");
  EXPECT_NE(imported.find("AllowedApps = " + apps + "\n"), std::string::npos) << imported;
  EXPECT_EQ(rig.core->call("session_info")["ok"]["server_id"], rig.server_id);
  EXPECT_TRUE(rig.notified().empty());
  rig.core->tray("disconnect");
  ASSERT_TRUE(rig.until([&] { return rig.last_state().value("icon", "") == "down"; }));
  rig.expect_clean();
}

TEST(Tray, OnlyTheFirstCloseEverSaysTheProgramStaysInTheTray) {
  TrayRig rig;
  rig.core->tray("close");
  rig.core->tray("close");
  ASSERT_TRUE(rig.until([&] { return !rig.notified().empty(); }));
  rig.pump(200ms);
  EXPECT_EQ(rig.notified(), std::vector<std::string>{"kept_in_tray"});
  ASSERT_EQ(rig.core->close_and_wait(), 0);
  rig.core = std::make_unique<Headless>(rig.machine.options("http://127.0.0.1:9/"));
  rig.core->tray("close");
  rig.pump(300ms);
  EXPECT_TRUE(rig.notified().empty());
}

}  // namespace
}  // namespace velkor::testing
