// The tray follows the tunnel on every path that takes it down, not only on a stop.
#include <gtest/gtest.h>

#include "connect/rig.h"

namespace velkor::testing {
namespace {

const std::string kConnected = "Velkor — متصل";
const std::string kDisconnected = "Velkor — قطع";

// Connected to one server, then something takes the tunnel down without a stop: the
// tray's last word is "disconnected", as the tunnel's state is.
TEST(TrayFollowsTheTunnel, EveryPathThatTakesTheTunnelDownSaysSo) {
  struct Row {
    const char* name;
    bool failover;
    const char* refuse;  // the stand-in's connect fails profiles holding this text
    const char* then;    // "connect" to the second server, or "logout"
  } rows[] = {
      {"a failed connect to another server, failover off", false, "127.0.0.2:", "connect"},
      {"a failed connect to another server, failover on and every server failing", true, "[Peer]", "connect"},
      {"sign-out", false, nullptr, "logout"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
    const std::int64_t second = rig.save("Amsterdam", conf_at("127.0.0.2:51820"));
    ASSERT_TRUE(rig.core->call("set_preferences", {{"failover", row.failover}}).contains("ok"));
    ASSERT_EQ(rig.connect(rig.server_id).value("ok", json()), "connected");
    ASSERT_EQ(rig.tooltips(), std::vector<std::string>{kConnected});

    if (row.refuse) rig.machine.knob("connect.refuse", row.refuse);
    if (std::string(row.then) == "connect") {
      EXPECT_TRUE(rig.connect(second).contains("err"));
    } else {
      EXPECT_TRUE(rig.core->call("logout")["ok"].is_null());
    }
    EXPECT_EQ(rig.core->call("tunnel_status")["ok"], "disconnected");
    rig.pump();
    auto tips = rig.tooltips();
    ASSERT_FALSE(tips.empty());
    EXPECT_EQ(tips.back(), kDisconnected) << dump_compact(json(tips));
    rig.expect_clean();
  }
}

}  // namespace
}  // namespace velkor::testing
