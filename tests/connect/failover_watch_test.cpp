// After a failover the watch looks after the server that came up, not the one that
// failed: a drop reconnects there, and the failed server's fate does not touch it.
#include <gtest/gtest.h>

#include "connect/rig.h"

namespace velkor::testing {
namespace {
using namespace std::chrono_literals;

TEST(FailoverWatch, TheWatchFollowsTheServerThatCameUp) {
  struct Row {
    const char* name;
    bool delete_failed;  // the server that failed is deleted while the other one is up
  } rows[] = {
      {"a drop reconnects to the server that came up", false},
      {"the failed server deleted, then a drop: still brought back", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(/*engine_installed=*/true,
            {"VELKOR_TEST_WATCH_INTERVAL_MS=200", "VELKOR_TEST_RECONNECT_BACKOFF_MS=50,50,50,50,50,50"},
            /*serve=*/false);
    const std::int64_t failed = rig.server_id;
    const std::int64_t up = rig.save("Amsterdam", conf_at("127.0.0.2:51820"));
    ASSERT_TRUE(rig.core->call("set_preferences", {{"failover", true}}).contains("ok"));
    // The first server never comes up, now or later.
    rig.machine.knob("connect.refuse", "Endpoint = 127.0.0.1:");
    auto r = rig.connect(failed);
    ASSERT_TRUE(r.contains("ok") && r["ok"].is_object()) << r.dump();
    ASSERT_EQ(r["ok"]["serverId"], up);

    if (row.delete_failed) {
      ASSERT_TRUE(rig.core->call("dev_delete_config", {{"id", failed}}).contains("ok"));
      EXPECT_EQ(rig.core->call("session_info")["ok"]["server_id"], up);
    }
    rig.machine.remove_knob("tunnel.up");  // the engine lost the tunnel
    ASSERT_TRUE(eventually([&] {
      rig.pump();
      auto e = rig.tunnel_events();
      return e.size() >= 3 || (!e.empty() && e.back() == "disconnected");
    })) << dump_compact(json(rig.tunnel_events()));
    EXPECT_EQ(rig.tunnel_events(), (std::vector<std::string>{"connected", "connecting", "connected"}));
    auto info = rig.core->call("session_info")["ok"];
    EXPECT_EQ(info["state"], "connected");
    EXPECT_EQ(info["server_id"], up);
    EXPECT_EQ(info["endpoint_host"], "127.0.0.2");
    // The profile the reconnect imported is the server's that came up.
    EXPECT_NE(read_text(rig.machine.state() / "profiles" / "velkor").find("Endpoint = 127.0.0.2:51820"),
              std::string::npos);
    const std::string id = std::to_string(up);
    EXPECT_TRUE(contains(rig.log({"tunnel.watch"}), "WARN tunnel.watch.drop state=Disconnected server_id=" + id));
    EXPECT_TRUE(contains(rig.log({"tunnel.reconnect"}), "INFO tunnel.reconnect.success attempt=1 server_id=" + id));

    EXPECT_EQ(rig.core->call("disconnect").value("ok", json()), "disconnected");
    EXPECT_TRUE(eventually([&] { return stray_processes(rig.machine.state(), rig.core->pid()).empty(); }, 10s));
    rig.expect_clean();
  }
}

}  // namespace
}  // namespace velkor::testing
