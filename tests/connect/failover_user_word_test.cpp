// Failover moves a failed connect to another server, but never against what the user
// did meanwhile: a delete of the server, a newer connect, a stop.
#include <algorithm>

#include <gtest/gtest.h>

#include "connect/rig.h"

namespace velkor::testing {
namespace {

const std::string kGone = "این کانفیگ دیگر وجود ندارد";

bool logged(Rig& rig, const std::string& start) {
  auto lines = rig.log({"connect."});
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

// The server deleted while its profile is imported: the connect stops there.
TEST(FailoverAndTheUser, ADeleteDuringTheImportStopsWithoutSwitching) {
  Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
  rig.save("Amsterdam", conf_at("127.0.0.2:51820"));
  ASSERT_TRUE(rig.core->call("set_preferences", {{"failover", true}}).contains("ok"));
  rig.machine.knob("import.delay", "1");
  int id = rig.core->send("connect", {{"serverId", rig.server_id}, {"gameApps", "game.exe"}, {"routeDomains", ""}});
  ASSERT_TRUE(eventually([&] { return !rig.machine.calls_of("wiresock-connect-cli.exe", "import").empty(); }));
  ASSERT_TRUE(rig.core->call("dev_delete_config", {{"id", rig.server_id}}).contains("ok"));

  EXPECT_EQ(rig.core->wait_reply(id).value("err", ""), kGone);
  EXPECT_FALSE(logged(rig, "INFO connect.failover "));
  EXPECT_EQ(rig.machine.calls_of("wiresock-connect-cli.exe", "import").size(), 1u);
  EXPECT_TRUE(rig.machine.calls_of("wiresock-connect-cli.exe", "connect").empty());
  EXPECT_EQ(rig.core->call("tunnel_status")["ok"], "disconnected");
  EXPECT_FALSE(rig.machine.has("tunnel.up"));
  rig.expect_clean();
}

// A newer connect during the second try: the first answers as any overtaken connect,
// and says nothing of the first server's failure.
TEST(FailoverAndTheUser, ANewerConnectDuringTheSecondTryOvertakesIt) {
  Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
  rig.save("Amsterdam", conf_at("127.0.0.2:51820"));
  const std::int64_t third = rig.save("Paris", conf_at("127.0.0.3:51820"));
  ASSERT_TRUE(rig.core->call("set_preferences", {{"failover", true}}).contains("ok"));
  rig.machine.knob("connect.refuse", "Endpoint = 127.0.0.1:");
  rig.machine.knob("import.delay", "0.5");
  int first = rig.core->send("connect", {{"serverId", rig.server_id}, {"gameApps", "game.exe"}, {"routeDomains", ""}});
  // The second import is the failover's try.
  ASSERT_TRUE(eventually([&] { return rig.machine.calls_of("wiresock-connect-cli.exe", "import").size() >= 2; }));
  int newer = rig.core->send("connect", {{"serverId", third}, {"gameApps", "game.exe"}, {"routeDomains", ""}});

  auto r = rig.core->wait_reply(first);
  EXPECT_EQ(r.value("err", ""), kNotRunning) << r.dump();
  EXPECT_EQ(rig.core->wait_reply(newer).value("ok", json()), "connected");
  rig.pump();
  EXPECT_EQ(rig.tunnel_events(), std::vector<std::string>{"connected"});
  EXPECT_EQ(rig.core->call("session_info")["ok"]["server_id"], third);
  rig.expect_clean();
}

}  // namespace
}  // namespace velkor::testing
