// The connect at start while the system is still starting the engine's service: it looks
// again for a while, connects once the engine is up, says why when it gives up, and after
// a failover the stored choice names the server that came up.
#include <gtest/gtest.h>

#include "connect/rig.h"

namespace velkor::testing {
namespace {
using namespace std::chrono_literals;

// Saves the selection, then starts the host again as the autostart entry does.
void restart_in_background(Rig& rig, std::int64_t server, const std::vector<std::string>& env) {
  ASSERT_TRUE(rig.core->call("save_selection", {{"gameId", 4}, {"appIds", {15}}, {"serverId", server}}).contains("ok"));
  ASSERT_TRUE(rig.core->call("set_preferences", {{"connectOnStart", true}}).contains("ok"));
  ASSERT_EQ(rig.core->close_and_wait(), 0);
  auto opts = rig.machine.options("http://127.0.0.1:9/", env);
  opts.extra_args = {"--background"};
  rig.core = std::make_unique<Headless>(opts);
}

bool connected(Rig& rig) {
  return rig.core
      ->wait_notice([](const json& n) { return n.value("event", "") == "tunnel-state" && n["payload"] == "connected"; },
                    30s)
      .has_value();
}

TEST(ConnectOnStartRetry, AServiceStillStartingIsWaitedFor) {
  Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
  rig.machine.knob("service.state", "START_PENDING");
  restart_in_background(rig, rig.server_id, {"VELKOR_TEST_START_RETRY_MS=100", "VELKOR_TEST_START_WAIT_MS=60000"});
  ASSERT_TRUE(eventually([&] { return !rig.log({"autostart.engine_starting"}).empty(); }));
  rig.machine.knob("service.state", "RUNNING");
  ASSERT_TRUE(connected(rig)) << "no connect once the service ran";
  EXPECT_EQ(rig.core->call("session_info")["ok"]["server_id"], rig.server_id);
  EXPECT_TRUE(rig.log({"autostart.connect_skipped"}).empty());
}

TEST(ConnectOnStartRetry, GivingUpIsSaidInTheLogThePageAndTheTray) {
  struct Row {
    const char* name;
    const char* service;  // the state sc.exe reports
    const char* reason;
  } rows[] = {
      {"still starting after the wait", "START_PENDING", "reason=engine_still_starting"},
      {"stopped: no wait", "STOPPED", "reason=engine_not_ready"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
    rig.machine.knob("service.state", row.service);
    restart_in_background(rig, rig.server_id, {"VELKOR_TEST_START_RETRY_MS=100", "VELKOR_TEST_START_WAIT_MS=500"});
    auto lost = rig.core->wait_notice([](const json& n) { return n.value("event", "") == "tunnel-lost"; }, 30s);
    ASSERT_TRUE(lost) << "the page is not told";
    const std::string why = (*lost)["payload"]["message"];
    EXPECT_NE(why.find("اتصال خودکار انجام نشد"), std::string::npos) << why;
    ASSERT_TRUE(eventually([&] {
      rig.pump();
      return !rig.tooltips().empty();
    }));
    EXPECT_EQ(rig.tooltips().back(), "Velkor — قطع؛ " + why);
    EXPECT_TRUE(contains(rig.log({"autostart."}), std::string("INFO autostart.connect_skipped ") + row.reason));
    EXPECT_TRUE(rig.machine.calls_of("wiresock-connect-cli.exe", "connect").empty());
  }
}

// The tunnel goes to the next best server; the player's own choice stays for the next start.
TEST(ConnectOnStartRetry, AFailoverKeepsThePlayersChoiceAndSaysWhereTheTunnelWent) {
  Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
  const std::int64_t second = rig.save("Amsterdam", conf_at("127.0.0.2:51820"));
  ASSERT_TRUE(rig.core->call("set_preferences", {{"failover", true}}).contains("ok"));
  rig.machine.knob("connect.refuse", "Endpoint = 127.0.0.1:");
  restart_in_background(rig, rig.server_id, {});
  ASSERT_TRUE(connected(rig));
  EXPECT_EQ(rig.core->call("session_info")["ok"]["server_id"], second);
  ASSERT_EQ(rig.core->close_and_wait(), 0);
  auto stored = json::parse(read_text(rig.machine.data() / "session.json"));
  EXPECT_EQ(stored["last_server_id"], rig.server_id);
  EXPECT_TRUE(contains(log_events(rig.machine.data(), {"autostart.failover"}),
                       "INFO autostart.failover server_id=" + std::to_string(second) +
                           " failed_server_id=" + std::to_string(rig.server_id)));
}

}  // namespace
}  // namespace velkor::testing
