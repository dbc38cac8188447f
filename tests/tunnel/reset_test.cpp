// The tunnel state query, the one reset, and the commands and tray stops built on them.
#include <gtest/gtest.h>

#include <fstream>

#include "app/tray_text.h"
#include "app/tunnel_ops.h"
#include "support/data_dir.h"
#include "support/engine_sim.h"
#include "support/headless_client.h"
#include "support/temp_dir.h"
#include "tunnel/reset.h"
#include "support/test_paths.h"

namespace velkor::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tunnel::TunnelState;

const fs::path kSim = VELKOR_SIM_DIR;

std::vector<json> read_calls(const fs::path& state) { return read_sim_calls(state); }

TEST(StatusWords, Rule) {
  struct Case {
    const char* out;
    const char* err;
    TunnelState state;
  } cases[] = {
      {"Status: Not Connected\n", "", TunnelState::disconnected},
      {"Disconnecting...\n", "", TunnelState::disconnected},
      {"state: DISCONNECTED", "", TunnelState::disconnected},
      {"Establishing handshake\n", "", TunnelState::connecting},
      {"Connecting", "", TunnelState::connecting},
      {"CONNECTED\n", "", TunnelState::connected},
      {"", "tunnel connected", TunnelState::connected},
      {"Status: idle\n", "", TunnelState::error},
      {"", "", TunnelState::error},
      {"\xff\xfe\x80", "", TunnelState::error},
      {"Verbunden — متصل", "", TunnelState::error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tunnel::state_from_status_output(c.out, c.err), c.state) << c.out << "|" << c.err;
  }
}

// Events and tray calls, recorded.
struct Recorder : EventSink, TrayStatus {
  std::vector<std::pair<std::string, json>> events;
  std::vector<bool> tray;
  void emit(const std::string& e, const json& p) override { events.emplace_back(e, p); }
  void set_tray_status(bool c) override { tray.push_back(c); }
  void show_main_window() override {}
};

// The stand-in console client on PATH, its state in a fresh folder, the data folder private.
class TunnelFixture : public ::testing::Test {
 protected:
  ScopedDataDir dirs;
  TempDir state;
  std::optional<std::string> old_path = platform::environment_variable("PATH");
  Recorder rec;
  Runtime runtime{1, 2};
  app::AppState app_state;
  app::Context ctx{app_state, rec, rec, runtime, {}};

  void SetUp() override {
    set_env("VELKOR_SIM_STATE", platform::path_utf8(state.path()));
    set_env("PATH", search_path_with(kSim, old_path.value_or("")));
  }
  void TearDown() override {
    set_env("PATH", old_path);
    set_env("VELKOR_SIM_STATE", std::nullopt);
  }
  void knob(const std::string& name, const std::string& value) { write_text(state / name, value); }
  std::vector<json> calls() { return read_calls(state.path()); }
  std::string log() { return read_text(dirs.data() / "logs/velkor.log"); }
  void record(std::int64_t server_id) {
    *app_state.tunnel.lock() = {std::uint64_t{1700000000000}, server_id, std::string("192.0.2.1")};
  }
};

TEST_F(TunnelFixture, QueryAsksTheEngineOnlyWhileATunnelIsRecorded) {
  EXPECT_EQ(tunnel::query_tunnel_state(app_state.tunnel), TunnelState::disconnected);
  EXPECT_TRUE(calls().empty());

  record(1);
  EXPECT_EQ(tunnel::query_tunnel_state(app_state.tunnel), TunnelState::disconnected);
  knob("tunnel.up", "velkor");
  EXPECT_EQ(tunnel::query_tunnel_state(app_state.tunnel), TunnelState::connected);
  knob("status.out", "Establishing handshake\n");
  EXPECT_EQ(tunnel::query_tunnel_state(app_state.tunnel), TunnelState::connecting);
  knob("status.code", "1");
  EXPECT_EQ(tunnel::query_tunnel_state(app_state.tunnel), TunnelState::error);
  EXPECT_EQ(calls().size(), 4u);

  set_env("PATH", old_path);  // no console client at all
  EXPECT_EQ(tunnel::query_tunnel_state(app_state.tunnel), TunnelState::error);
}

TEST_F(TunnelFixture, QueryThatTimesOutIsAnError) {
  record(1);
  knob("status.hang", "1");
  EXPECT_EQ(tunnel::query_tunnel_state(app_state.tunnel), TunnelState::error);
  EXPECT_NE(log().find("[WARN] tunnel.command_timeout timeout_ms=3000\n"), std::string::npos);
}

TEST_F(TunnelFixture, ResetRunsBothCommandsStopsTheConnectProcessAndClearsTheRecord) {
  record(7);
  knob("disconnect.out", "bye\r\n\r\n");
  knob("delete.code", "5");
  knob("delete.err", "no such profile\n");
  knob("delete.out", "");
  auto p = platform::Process::start(test_child_program(), {"sleep"});
  ASSERT_TRUE(p) << p.error();
  app_state.connect_process.lock()->process = std::move(*p);

  auto t0 = std::chrono::steady_clock::now();
  tunnel::disconnect_tunnel(app_state.tunnel, app_state.connect_process);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 1400ms);  // the grace polls ran before the kill
  EXPECT_LT(took, 10s);

  EXPECT_EQ(calls(), (std::vector<json>{{"wiresock-connect-cli.exe", "disconnect"},
                                        {"wiresock-connect-cli.exe", "delete", "velkor"}}));
  EXPECT_FALSE(app_state.connect_process.lock()->process);
  auto r = app_state.tunnel.copy();
  EXPECT_FALSE(r.since || r.server_id || r.endpoint_host);
  std::string l = log();
  auto at = [&](const std::string& s) { return l.find(s); };
  ASSERT_NE(at("[INFO] tunnel.disconnect.start\n"), std::string::npos);
  EXPECT_LT(at("[INFO] tunnel.disconnect.start\n"), at("tunnel.engine.disconnect "));
  EXPECT_NE(at("[INFO] tunnel.engine.disconnect status=\"exit code: 0\" detail=bye\n"), std::string::npos);
  EXPECT_NE(at("[INFO] tunnel.engine.profile_delete status=\"exit code: 5\" detail=\"no such profile\"\n"), std::string::npos);
  EXPECT_LT(at("tunnel.engine.profile_delete "), at("[INFO] tunnel.disconnect.done\n"));
}

TEST_F(TunnelFixture, ResetLogsEngineFailuresAndStillCompletes) {
  record(7);
  knob("disconnect.hang", "1");
  knob("delete.signal", "KILL");
  auto p = platform::Process::start(test_child_program(), {"exit", "0"});
  ASSERT_TRUE(p);
  app_state.connect_process.lock()->process = std::move(*p);
  // Only the hanging disconnect needs a short limit; the delete ends at once by itself, and a
  // short limit on it fails on a slow machine where starting a process takes longer.
  tunnel::disconnect_tunnel(app_state.tunnel, app_state.connect_process,
                            {.disconnect_timeout = 300ms, .delete_timeout = 10s});
  std::string l = log();
  EXPECT_NE(l.find("[WARN] tunnel.engine.disconnect_failure موتور اتصال پاسخ نداد.\n"), std::string::npos);
  EXPECT_NE(l.find("[INFO] tunnel.engine.profile_delete status=\"exit code: " + std::to_string(kExitKilled) +
                       "\" detail=\"Profile 'velkor' deleted\"\n"),
            std::string::npos);
  EXPECT_NE(l.find("tunnel.disconnect.done"), std::string::npos);
  EXPECT_FALSE(app_state.tunnel.copy().since);
}

TEST_F(TunnelFixture, ResetWithoutAnEngineSkipsItsCommands) {
  set_env("PATH", old_path);
  record(7);
  tunnel::disconnect_tunnel(app_state.tunnel, app_state.connect_process);
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(app_state.tunnel.copy().since);
  EXPECT_EQ(log().find("tunnel.engine."), std::string::npos);
}

TEST_F(TunnelFixture, DeletingTheRecordedServerStopsTheTunnelAndOnlyThat) {
  record(7);
  knob("tunnel.up", "velkor");
  app::release_server(ctx, 8);
  EXPECT_EQ(app_state.tunnel.copy().server_id, 7);
  EXPECT_TRUE(rec.events.empty());
  // Even with the engine reporting the tunnel down, the recorded id decides.
  fs::remove(state / "tunnel.up");
  app::release_server(ctx, 7);
  EXPECT_FALSE(app_state.tunnel.copy().server_id);
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0], (std::pair<std::string, json>{"tunnel-state", "disconnected"}));
  EXPECT_EQ(rec.tray, std::vector<bool>{false});
  auto c = calls();
  EXPECT_EQ(std::count(c.begin(), c.end(), json{"wiresock-connect-cli.exe", "disconnect"}), 1);
}

TEST_F(TunnelFixture, SignOutAndQuitResetWithoutEvents) {
  record(3);
  app::reset_tunnel(ctx);
  record(3);
  app::tray_quit(ctx);
  EXPECT_TRUE(rec.events.empty());
  EXPECT_TRUE(rec.tray.empty());
  EXPECT_EQ(calls().size(), 4u);
  app::tray_disconnect_job(ctx)();
  EXPECT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.tray, std::vector<bool>{false});
}

// The commands and the tray through the real host.
class TunnelE2E : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path state = tmp / "sim-state";
  fs::path data = tmp / "data";
  Headless start() {
    fs::create_directories(state);
    return Headless({.data_dir = data,
                     .env = {"VELKOR_SIM_STATE=" + platform::path_utf8(state), "VELKOR_WIRESOCK_URL=http://127.0.0.1:9/setup.exe"},
                     .path_prefix = {kSim}});
  }
};

TEST_F(TunnelE2E, AfterStartTheStateIsDisconnectedWithoutAskingTheEngine) {
  write_text(state / "tunnel.up", "velkor");  // the engine holds a tunnel from elsewhere
  Headless h = start();
  EXPECT_EQ(h.call("tunnel_status")["ok"], "disconnected");
  EXPECT_EQ(h.call("session_info")["ok"].dump(),
            R"({"state":"disconnected","since":null,"server_id":null,"endpoint_host":null})");
  EXPECT_EQ(h.call("bootstrap")["ok"]["connected"], false);
  for (const auto& c : read_calls(state)) EXPECT_NE(c[0], "wiresock-connect-cli.exe") << c.dump();
  EXPECT_EQ(h.close_and_wait(), 0);
}

TEST_F(TunnelE2E, DisconnectRunsTheEngineCommandsLogsAndNotifies) {
  Headless h = start();
  EXPECT_EQ(h.call("disconnect")["ok"], "disconnected");
  EXPECT_EQ(read_calls(state), (std::vector<json>{{"wiresock-connect-cli.exe", "disconnect"},
                                                  {"wiresock-connect-cli.exe", "delete", "velkor"}}));
  auto ev = h.wait_notice([](const json& j) { return j.value("event", "") == "tunnel-state"; });
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["payload"], "disconnected");
  auto tip = h.wait_notice([](const json& j) { return j.contains("tray_tooltip"); });
  ASSERT_TRUE(tip);
  EXPECT_EQ((*tip)["tray_tooltip"], app::kTrayDisconnected);
  EXPECT_EQ(h.close_and_wait(), 0);

  std::string log = read_text(data / "logs/velkor.log");
  const char* order[] = {"[INFO] disconnect.start\n",
                         "[INFO] tunnel.disconnect.start\n",
                         "[INFO] tunnel.engine.disconnect status=\"exit code: 0\" detail=Disconnected\n",
                         "[INFO] tunnel.engine.profile_delete status=\"exit code: 0\" detail=\"Profile 'velkor' deleted\"\n",
                         "[INFO] tunnel.disconnect.done\n",
                         "[INFO] disconnect.success state=Disconnected\n"};
  std::size_t pos = 0;
  for (const char* line : order) {
    auto at = log.find(line, pos);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    pos = at;
  }
}

TEST_F(TunnelE2E, TrayDisconnectAndQuit) {
  Headless h = start();
  h.tray("disconnect");
  auto ev = h.wait_notice([](const json& j) { return j.value("event", "") == "tunnel-state"; });
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["payload"], "disconnected");
  ASSERT_TRUE(h.wait_notice([](const json& j) { return j.value("tray_tooltip", "") == app::kTrayDisconnected; }));
  EXPECT_EQ(read_calls(state).size(), 2u);

  h.tray("quit");
  EXPECT_EQ(h.close_and_wait(), 0);
  EXPECT_EQ(read_calls(state).size(), 4u);
  int events = 0;
  for (const auto& n : h.notices()) events += n.contains("event");
  EXPECT_EQ(events, 1);  // quit sends none
}

}  // namespace
}  // namespace velkor::testing
