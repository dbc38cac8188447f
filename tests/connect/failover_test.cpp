// With failover on, a connect that fails once the engine worked on the server tries the
// best other server once, through the same connect path: the answer, the record, the
// tray and the events follow the server that is actually up.
#include <algorithm>

#include <gtest/gtest.h>

#include "connect/rig.h"

namespace velkor::testing {
namespace {

const std::string kRefused = "برقراری اتصال ناموفق بود: failed to connect: handshake did not complete";

TEST(Failover, AFailedServerMovesTheTunnelToTheNextBestOnce) {
  struct Row {
    const char* name;
    bool failover;
    const char* refuse;  // the stand-in fails profiles holding this text
    bool other_server;   // a second server is stored
    bool moves;          // the tunnel ends up on the second server
    std::vector<std::string> events;
    const char* log_line;  // one line the connect must log, with the ids filled in
  } rows[] = {
      {"off: the failure stands", false, "Endpoint = 127.0.0.1:", true, false, {"error"}, nullptr},
      {"on: the second server comes up", true, "Endpoint = 127.0.0.1:", true, true, {"connected"},
       "INFO connect.failover from=A to=B"},
      {"on: the second fails too, one error", true, "[Peer]", true, false, {"error"},
       "ERROR connect.failover_failure"},
      {"on: no other server", true, "[Peer]", false, false, {"error"}, "WARN connect.failover_none server_id=A"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
    const std::int64_t first = rig.server_id;
    const std::int64_t second = row.other_server ? rig.save("Amsterdam", conf_at("127.0.0.2:51820")) : 0;
    ASSERT_TRUE(rig.core->call("set_preferences", {{"failover", row.failover}}).contains("ok"));
    rig.machine.knob("connect.refuse", row.refuse);

    auto r = rig.connect(first);
    if (row.moves) {
      EXPECT_EQ(dump_compact(r["ok"]), dump_compact(json{{"state", "connected"},
                                                         {"serverId", second},
                                                         {"failedServerId", first},
                                                         {"failure", kRefused}}));
      auto info = rig.core->call("session_info")["ok"];
      EXPECT_EQ(info["state"], "connected");
      EXPECT_EQ(info["server_id"], second);
      EXPECT_EQ(info["endpoint_host"], "127.0.0.2");
      EXPECT_EQ(rig.tooltips(), std::vector<std::string>{"Velkor — متصل"});
    } else {
      EXPECT_EQ(r.value("err", ""), kRefused) << r.dump();
      EXPECT_EQ(rig.core->call("tunnel_status")["ok"], "disconnected");
    }
    rig.pump();
    EXPECT_EQ(rig.tunnel_events(), row.events);
    auto lines = rig.log({"connect."});
    if (row.log_line) {
      std::string want = row.log_line;
      if (auto at = want.find("from=A"); at != std::string::npos) want.replace(at, 6, "from=" + std::to_string(first));
      if (auto at = want.find("to=B"); at != std::string::npos) want.replace(at, 4, "to=" + std::to_string(second));
      if (auto at = want.find("server_id=A"); at != std::string::npos)
        want.replace(at, 11, "server_id=" + std::to_string(first));
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(want, 0) == 0; }))
          << want;
    }
    const bool tried = std::any_of(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("INFO connect.failover ", 0) == 0; });
    EXPECT_EQ(tried, row.failover && row.other_server);
    rig.expect_clean();
  }
}

// A connect that never reached the engine is the machine's trouble, not the server's:
// no other server is tried.
TEST(Failover, AMissingEngineIsNotAServerFailure) {
  Rig rig(/*engine_installed=*/false, {}, /*serve=*/false);
  rig.save("Amsterdam", conf_at("127.0.0.2:51820"));
  ASSERT_TRUE(rig.core->call("set_preferences", {{"failover", true}}).contains("ok"));
  auto r = rig.connect(rig.server_id);
  EXPECT_EQ(r.value("err", ""), "دانلود موتور اتصال ناموفق بود؛ اینترنت را بررسی کنید و دوباره تلاش کنید. اگر سایت سازندهٔ موتور روی این شبکه "
      "باز نمی‌شود، فایل نصب را از راه دیگری بگیرید و «انتخاب فایل نصب» را بزنید.");
  auto lines = rig.log({"connect."});
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("connect.failover") != std::string::npos; }));
  EXPECT_TRUE(rig.tunnel_events().empty());
}

}  // namespace
}  // namespace velkor::testing
