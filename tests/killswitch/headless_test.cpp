// The kill switch through velkor-headless with the stand-in engine and a firewall that
// stands for the system's (a file of rule name → program path): rules while a connect is
// under way and after it failed, none once up or stopped, and a start after kill -9
// removes what the killed run left.
#include <gtest/gtest.h>

#include "connect/rig.h"
#include "killswitch/rules.h"
#include "platform/paths.h"

namespace velkor {
namespace {
namespace fs = std::filesystem;
using namespace velkor::testing;
using namespace std::chrono_literals;

struct KillRig : Rig {
  fs::path firewall;
  explicit KillRig(const fs::path& fw)
      : Rig(/*engine_installed=*/true, {"VELKOR_TEST_FIREWALL_FILE=" + platform::path_utf8(fw),
                                        "VELKOR_TEST_CONNECT_WAIT_MS=20000"},
            /*serve=*/false),
        firewall(fw) {
    EXPECT_EQ(core->call("set_preferences", {{"killSwitch", true}})["ok"]["killSwitch"], true);
  }
  json rules() const {
    auto text = fs::exists(firewall) ? read_text(firewall) : std::string("{}");
    return json::parse(text);
  }
  fs::path marker() const { return machine.data() / "killswitch.json"; }
};

// A program chosen by its full path: known without the installed-games look.
std::string game_path(const TempDir& dir) { return platform::path_utf8(dir / "Games" / "Shooter" / "shooter.exe"); }

TEST(KillSwitch, BlocksWhileDownAndNamesWhatItCannotCover) {
  TempDir dir;
  KillRig rig(dir / "firewall.json");
  const std::string game = game_path(dir);
  auto r = rig.connect(rig.server_id, game + ", launcher.exe");
  // Up: the rules went again, and the answer names the program it knew no path of.
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["state"], "connected");
  EXPECT_EQ(r["ok"]["notCovered"], json::array({"launcher.exe"}));
  EXPECT_EQ(rig.rules(), json::object());
  EXPECT_FALSE(fs::exists(rig.marker()));

  // A connect that fails leaves the game blocked until the user stops.
  rig.machine.knob("connect.code", "1");
  r = rig.connect(rig.server_id, game);
  ASSERT_TRUE(r.contains("err")) << r.dump();
  EXPECT_EQ(rig.rules().size(), 1u) << rig.rules().dump();
  EXPECT_EQ(rig.rules().begin().value(), game);
  rig.core->call("disconnect");
  EXPECT_EQ(rig.rules(), json::object());
  EXPECT_FALSE(fs::exists(rig.marker()));

  // Off: nothing is touched.
  rig.core->call("set_preferences", {{"killSwitch", false}});
  r = rig.connect(rig.server_id, game);
  EXPECT_EQ(rig.rules(), json::object());
}

// The preference is the user's word at once: off lifts a block in place, on while the
// tunnel is still down puts it back, without waiting for a connect or a stop.
TEST(KillSwitch, ThePreferenceActsAtOnce) {
  TempDir dir;
  KillRig rig(dir / "firewall.json");
  const std::string game = game_path(dir);
  rig.machine.knob("connect.code", "1");
  ASSERT_TRUE(rig.connect(rig.server_id, game).contains("err"));
  ASSERT_EQ(rig.rules().size(), 1u) << rig.rules().dump();

  EXPECT_EQ(rig.core->call("set_preferences", {{"killSwitch", false}})["ok"]["killSwitch"], false);
  EXPECT_EQ(rig.rules(), json::object());
  EXPECT_FALSE(fs::exists(rig.marker()));

  EXPECT_EQ(rig.core->call("set_preferences", {{"killSwitch", true}})["ok"]["killSwitch"], true);
  EXPECT_EQ(rig.rules(), json::object({{killswitch::rule_name(platform::path_from_utf8(game)), game}}));
  EXPECT_TRUE(fs::exists(rig.marker()));

  // Another preference leaves the block alone; the stop still lifts it.
  rig.core->call("set_preferences", {{"autoReconnect", false}});
  EXPECT_EQ(rig.rules().size(), 1u);
  rig.core->call("disconnect");
  EXPECT_EQ(rig.rules(), json::object());
}

TEST(KillSwitch, AStartAfterKillRemovesTheRulesTheKilledRunLeft) {
  TempDir dir;
  KillRig rig(dir / "firewall.json");
  const std::string game = game_path(dir);
  rig.machine.knob("connect.hang", "1");  // the connect stays under way
  rig.core->send("connect", {{"serverId", rig.server_id}, {"gameApps", game}, {"routeDomains", ""}});
  ASSERT_TRUE(eventually([&] { return rig.rules().size() == 1; }, 20s)) << rig.rules().dump();
  rig.core->kill_and_wait();
  EXPECT_EQ(rig.rules().size(), 1u) << "killed between adding and removing";
  EXPECT_TRUE(fs::exists(rig.marker()));

  rig.machine.remove_knob("connect.hang");
  Headless next(rig.machine.options("http://127.0.0.1:9/", {"VELKOR_TEST_FIREWALL_FILE=" + platform::path_utf8(rig.firewall)}));
  EXPECT_TRUE(next.call("get_preferences").contains("ok"));
  EXPECT_EQ(rig.rules(), json::object());
  EXPECT_FALSE(fs::exists(rig.marker()));
  auto left = log_events(rig.machine.data(), {"killswitch."});
  EXPECT_TRUE(contains(left, "WARN killswitch.left_rules removing the rules a run that ended abruptly left")) << json(left).dump();
}

}  // namespace
}  // namespace velkor
