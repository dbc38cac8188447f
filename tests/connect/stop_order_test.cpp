// A stop answers for the connects that began before it was sent, never for a later one,
// however long it waits behind a slow command in its lane.
#include <gtest/gtest.h>

#include "connect/rig.h"

namespace velkor::testing {
namespace {

TEST(StopOrder, AStopSentBeforeAConnectLeavesThatConnectAlone) {
  for (const std::string how : {"command", "tray"}) {
    SCOPED_TRACE(how);
    Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
    ASSERT_EQ(rig.connect(rig.server_id).value("ok", json()), "connected");
    // With a tunnel recorded the status asks the engine: a slow command in the stop's lane.
    rig.machine.knob("status.delay", "1.5");
    rig.machine.knob("import.delay", "0.3");
    int slow = rig.core->send("tunnel_status");
    int stop = -1;
    if (how == "command") {
      stop = rig.core->send("disconnect");
    } else {
      rig.core->tray("disconnect");
    }
    int connect = rig.core->send("connect", {{"serverId", rig.server_id}, {"gameApps", "game.exe"}, {"routeDomains", ""}});

    EXPECT_TRUE(rig.core->wait_reply(slow).contains("ok"));
    if (stop >= 0) {
      EXPECT_TRUE(rig.core->wait_reply(stop).contains("ok"));
    }
    auto r = rig.core->wait_reply(connect);
    EXPECT_EQ(r.value("ok", json()), "connected") << r.dump();
    rig.machine.remove_knob("status.delay");
    EXPECT_EQ(rig.core->call("tunnel_status")["ok"], "connected");
    EXPECT_TRUE(rig.machine.has("tunnel.up"));
    EXPECT_TRUE(rig.log({"connect.cancelled"}).empty());
    rig.pump();
    auto tips = rig.tooltips();
    ASSERT_FALSE(tips.empty());
    EXPECT_EQ(tips.back(), "Velkor — متصل") << dump_compact(json(tips));
  }
}

}  // namespace
}  // namespace velkor::testing
