// The stored server configurations are listed, saved and deleted while a slow connect
// is in flight, as the program's other own-state commands are: none of them waits for
// the engine.
#include <gtest/gtest.h>

#include <algorithm>

#include "connect/rig.h"

namespace velkor::testing {
namespace {
using namespace std::chrono_literals;

TEST(ConfigsDuringConnect, AnsweredBeforeTheConnect) {
  struct Row {
    const char* name;
    bool status_slow;  // the page's status question waits on a slow engine too
  } rows[] = {
      {"the engine's connect is slow", false},
      {"the engine is slow to answer anything", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(/*engine_installed=*/true, {"VELKOR_TEST_CONNECT_WAIT_MS=20000"}, /*serve=*/false);
    const std::int64_t other = rig.save("Paris", kStandInConf);
    rig.machine.knob("connect.delay", "4");
    // Slow, yet well below the status question's own 3 s limit (process starts are slow under Wine).
    if (row.status_slow) rig.machine.knob("status.delay", "1");
    const int connect = rig.core->send(
        "connect", {{"serverId", rig.server_id}, {"gameApps", "game.exe"}, {"routeDomains", ""}});
    // In flight: the engine's connect process has started and the tunnel is recorded.
    ASSERT_TRUE(eventually([&] { return !rig.log({"tunnel.connect.prepared"}).empty(); }));
    std::vector<int> quick;
    int status = 0;
    if (row.status_slow) status = rig.core->send("tunnel_status");
    quick.push_back(rig.core->send("dev_configs"));
    quick.push_back(rig.core->send(
        "dev_save_config", {{"id", nullptr}, {"name", "Oslo"}, {"country", "NO"}, {"conf", kStandInConf}}));
    // A delete stops the tunnel of its own server: an engine call, so it keeps the
    // engine's order and is asked only where nothing slow stands before it.
    if (!row.status_slow) quick.push_back(rig.core->send("dev_delete_config", {{"id", other}}));
    for (int id : quick) EXPECT_TRUE(rig.core->wait_reply(id, 20s).contains("ok")) << id;
    EXPECT_EQ(rig.core->wait_reply(connect, 30s).value("ok", json()), "connected");
    if (status) {
      EXPECT_TRUE(rig.core->wait_reply(status, 30s).contains("ok"));
    }
    // Answered before whatever waited on the engine.
    const auto& order = rig.core->answer_order();
    auto at = [&](int id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    for (int id : quick) {
      EXPECT_LT(at(id), at(connect)) << id;
      if (status) {
        EXPECT_LT(at(id), at(status)) << id;
      }
    }
    auto listed = rig.core->call("dev_configs")["ok"];
    ASSERT_EQ(listed.size(), row.status_slow ? 3u : 2u) << listed.dump();
    EXPECT_EQ(listed.back()["name"], "Oslo");
    rig.machine.remove_knob("status.delay");
    EXPECT_EQ(rig.core->call("disconnect").value("ok", json()), "disconnected");
    EXPECT_TRUE(eventually([&] { return stray_processes(rig.machine.state(), rig.core->pid()).empty(); }, 10s));
    rig.expect_clean();
  }
}

}  // namespace
}  // namespace velkor::testing
