// connect through velkor-headless with the stand-in engine: the first connect on a
// machine without the engine, each way a connect can fail, switching servers and a
// reset during the wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "connect/rig.h"
#include "log/log.h"

namespace velkor {
namespace {
namespace fs = std::filesystem;
using namespace velkor::testing;

TEST(Connect, FirstConnectInstallsTheEngineAndConnects) {
  Rig rig(/*engine_installed=*/false);
  auto r = rig.connect(rig.server_id);
  ASSERT_EQ(r.value("ok", json()), "connected") << r.dump();

  std::vector<std::string> stages;
  for (auto& n : rig.core->notices()) {
    if (n.value("event", "") != "setup-progress") continue;
    auto stage = n["payload"]["stage"].get<std::string>();
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"downloading", "verifying", "installing", "done"}));
  EXPECT_EQ(rig.tunnel_events(), std::vector<std::string>{"connected"});
  EXPECT_EQ(rig.tooltips(), std::vector<std::string>{"Velkor — متصل"});

  auto info = rig.core->call("session_info")["ok"];
  EXPECT_EQ(info["state"], "connected");
  EXPECT_TRUE(info["since"].is_number_unsigned());
  EXPECT_EQ(info["server_id"], rig.server_id);
  EXPECT_EQ(info["endpoint_host"], "127.0.0.1");

  const std::string id = std::to_string(rig.server_id);
  const std::string cli = platform::path_utf8(rig.machine.engine_dir() / "wiresock-connect-cli.exe");
  const std::string apps = "game.exe, launcher.exe";
  const std::vector<std::string> expected = {
      "INFO connect.start server_id=" + id + " apps=\"" + apps + "\" domains=\"\"",
      "INFO connect.engine_ready " + logging::field("path", cli),
      "INFO connect.config_ready server_id=" + id + " endpoint=127.0.0.1 config_bytes=" + std::to_string(kStandInConf.size()),
      "INFO tunnel.connect.start server_id=" + id + " endpoint=127.0.0.1 apps=\"" + apps + "\" domains=\"\"",
      "INFO tunnel.disconnect.start",
      "INFO tunnel.engine.disconnect status=\"exit code: 0\" detail=Disconnected",
      "INFO tunnel.engine.profile_delete status=\"exit code: 0\" detail=\"Profile 'velkor' deleted\"",
      "INFO tunnel.disconnect.done",
      "INFO tunnel.profile.write " + logging::field("path", platform::path_utf8(rig.machine.data() / "velkor.conf")) + " config_bytes=" +
          std::to_string(kStandInConf.size() + std::string("AllowedApps = " + apps + "\n").size()),
      "INFO tunnel.profile.import status=\"exit code: 0\" detail=\"Profile 'velkor' imported\"",
      "INFO tunnel.engine.connect_start profile=velkor",
      "INFO tunnel.connect.prepared server_id=" + id,
      "INFO connect.wait_start server_id=" + id,
      "INFO tunnel.engine.connect_exit success=true detail=\"Tunnel is up\"",
      "INFO connect.success server_id=" + id + " state=Connected",
  };
  EXPECT_EQ(rig.log({"connect.", "tunnel."}), expected);

  // The engine got the profile limited to the chosen programs, and the file is gone.
  std::string imported = testing::read_text(rig.machine.state() / "profiles" / "velkor");
  EXPECT_NE(imported.find("[Peer]\nAllowedApps = game.exe, launcher.exe\nPublicKey"), std::string::npos);
  auto connects = rig.machine.calls_of("wiresock-connect-cli.exe", "connect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(dump_compact(connects[0]),
            R"(["wiresock-connect-cli.exe","connect","velkor","-log-level","error","-exit"])");
  rig.expect_clean();
}

struct FailureRow {
  const char* name;
  std::vector<std::pair<std::string, std::string>> knobs;
  std::vector<std::string> env;
  std::string message;
  std::vector<std::string> events;     // "tunnel-state" payloads
  std::vector<std::string> log_lines;  // each among the connect./tunnel. lines
};

std::vector<FailureRow> failure_rows() {
  return {
      {"failure phrase with exit 0",
       {{"connect.out", "handshake started\nFAILED TO CONNECT: handshake timed out\n\n"}},
       {},
       "برقراری اتصال ناموفق بود: FAILED TO CONNECT: handshake timed out",
       {"error"},
       {"ERROR tunnel.engine.connect_exit success=false detail=\"FAILED TO CONNECT: handshake timed out\"",
        "ERROR connect.wait_failure برقراری اتصال ناموفق بود: FAILED TO CONNECT: handshake timed out"}},
      {"silent exit 1",
       {{"connect.out", ""}, {"connect.code", "1"}},
       {},
       "برقراری اتصال ناموفق بود؛ دوباره تلاش کنید.",
       {"error"},
       {"ERROR tunnel.engine.connect_exit success=false detail=\"\""}},
      {"killed",
       {{"connect.out", ""}, {"connect.signal", "KILL"}},
       {},
       "برقراری اتصال ناموفق بود؛ دوباره تلاش کنید.",
       {"error"},
       {"ERROR tunnel.engine.connect_exit success=false detail=\"\""}},
      {"hangs past the wait",
       {{"connect.out", ""}, {"connect.hang", ""}},
       {"VELKOR_TEST_CONNECT_WAIT_MS=1200"},
       kTimeout,
       {"error"},
       {"ERROR tunnel.engine.timeout timeout_ms=1200", "ERROR connect.wait_failure " + kTimeout}},
      {"engine reports no tunnel",
       {{"status.out", "Status: Not Connected\n"}},
       {},
       "موتور اتصال مسیر را برقرار نکرد.",
       {"error"},
       {"ERROR connect.state_mismatch server_id=1 state=Disconnected"}},
      {"import refused",
       {{"import.out", ""}, {"import.err", "error: profile rejected\n"}, {"import.code", "1"}},
       {},
       "افزودن کانفیگ به موتور اتصال ناموفق بود: error: profile rejected",
       {},
       {"INFO tunnel.profile.import status=\"exit code: 1\" detail=\"error: profile rejected\"",
        "ERROR connect.tunnel_start_failure افزودن کانفیگ به موتور اتصال ناموفق بود: error: profile rejected"}},
      {"import hangs past its 15 s limit",
       {{"import.hang", ""}},
       {},
       "موتور اتصال پاسخ نداد.",
       {},
       {"WARN tunnel.command_timeout timeout_ms=15000", "ERROR connect.tunnel_start_failure موتور اتصال پاسخ نداد."}},
      {"import refused silently",
       {{"import.out", ""}, {"import.code", "1"}},
       {},
       "افزودن کانفیگ به موتور اتصال ناموفق بود.",
       {},
       {"ERROR connect.tunnel_start_failure افزودن کانفیگ به موتور اتصال ناموفق بود."}},
  };
}

TEST(Connect, FailuresReportAndLeaveNothingBehind) {
  for (const auto& row : failure_rows()) {
    SCOPED_TRACE(row.name);
    Rig rig(/*engine_installed=*/true, row.env, /*serve=*/false);
    for (const auto& [k, v] : row.knobs) rig.machine.knob(k, v);
    auto r = rig.connect(rig.server_id);
    ASSERT_TRUE(r.contains("err")) << r.dump();
    EXPECT_EQ(r["err"], row.message);
    EXPECT_EQ(rig.tunnel_events(), row.events);
    // Never "connected"; a failure after the reset may say "disconnected" again.
    for (const auto& tip : rig.tooltips()) EXPECT_EQ(tip, "Velkor — قطع");
    auto lines = rig.log({"connect.", "tunnel."});
    for (const auto& want : row.log_lines) EXPECT_TRUE(contains(lines, want)) << want;
    // The record is gone: the state query no longer asks the engine.
    auto info = rig.core->call("session_info")["ok"];
    EXPECT_EQ(dump_compact(info), R"({"state":"disconnected","since":null,"server_id":null,"endpoint_host":null})");
    rig.expect_clean();
  }
}

TEST(Connect, EngineSetupFailureStopsBeforeAnyTunnelWork) {
  Rig rig(/*engine_installed=*/false, {}, /*serve=*/false);
  auto r = rig.connect(rig.server_id);
  const std::string msg = "دانلود موتور اتصال ناموفق بود؛ اینترنت را بررسی کنید و دوباره تلاش کنید. اگر سایت سازندهٔ موتور روی این شبکه "
      "باز نمی‌شود، فایل نصب را از راه دیگری بگیرید و «انتخاب فایل نصب» را بزنید.";
  EXPECT_EQ(r.value("err", ""), msg);
  EXPECT_TRUE(contains(rig.log({"connect."}), "ERROR connect.engine_failure " + msg));
  EXPECT_TRUE(rig.tunnel_events().empty());
  EXPECT_TRUE(rig.machine.calls_of("wiresock-connect-cli.exe").empty());
}

TEST(Connect, DeletedConfigurationIsGone) {
  Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
  ASSERT_TRUE(rig.core->call("dev_delete_config", {{"id", rig.server_id}}).contains("ok"));
  auto r = rig.connect(rig.server_id);
  EXPECT_EQ(r.value("err", ""), "این کانفیگ دیگر وجود ندارد");
  auto lines = rig.log({"connect.", "tunnel.connect"});
  EXPECT_TRUE(contains(lines, "ERROR connect.config_failure این کانفیگ دیگر وجود ندارد"));
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("INFO tunnel.connect.start", 0) == 0; }));
  EXPECT_TRUE(rig.tunnel_events().empty());
  EXPECT_TRUE(rig.machine.calls_of("wiresock-connect-cli.exe", "import").empty());
}

TEST(Connect, SwitchingServersResetsTheOldTunnelQuietly) {
  Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
  std::int64_t second = rig.save("Amsterdam", kStandInConf);
  auto first_reply = rig.connect(rig.server_id);
  ASSERT_EQ(first_reply.value("ok", json()), "connected") << first_reply.dump();
  auto switch_reply = rig.connect(second);
  ASSERT_EQ(switch_reply.value("ok", json()), "connected")
      << switch_reply.dump() << "\n" << ::testing::PrintToString(rig.log({"connect.", "tunnel."}));
  EXPECT_EQ(rig.tunnel_events(), (std::vector<std::string>{"connected", "connected"}));
  EXPECT_EQ(rig.core->call("session_info")["ok"]["server_id"], second);
  EXPECT_EQ(rig.machine.calls_of("wiresock-connect-cli.exe", "disconnect").size(), 2u);

  // A switch that fails before the wait sends no event at all, and the old tunnel is down.
  rig.machine.knob("import.code", "1");
  auto r = rig.connect(rig.server_id);
  ASSERT_TRUE(r.contains("err"));
  EXPECT_EQ(rig.tunnel_events(), (std::vector<std::string>{"connected", "connected"}));
  EXPECT_FALSE(rig.machine.has("tunnel.up"));
  EXPECT_EQ(rig.core->call("tunnel_status")["ok"], "disconnected");
  rig.expect_clean();
}

// A line break in the program list would add its own [Peer] that sends all traffic
// through the tunnel: such input is refused before the engine, the profile, the
// log or the settings file see it.
TEST(Connect, ControlCharactersInListsAreRefusedBeforeAnythingIsWritten) {
  Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
  const std::string apps_msg = "فهرست برنامه‌ها نویسهٔ کنترلی یا شکست خط دارد؛ اتصال انجام نشد.";
  const std::string domains_msg = "فهرست دامنه‌ها نویسهٔ کنترلی یا شکست خط دارد؛ اتصال انجام نشد.";
  const std::string second_peer = "\n[Peer]\nPublicKey = eA==\nAllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:1\n";
  struct Row {
    std::string apps, domains, message;
  } rows[] = {
      {"game.exe" + second_peer, "", apps_msg},
      {"game.exe\r", "", apps_msg},
      {"game.exe\tlauncher.exe", "", apps_msg},
      {"game.exe\x7f", "", apps_msg},
      {"game.exe\u0085", "", apps_msg},
      {"game.exe\u2028AllowedIPs = 0.0.0.0/0", "", apps_msg},
      {"game.exe", "example.com\nAllowedIPs = 0.0.0.0/0", domains_msg},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(dump_compact(json(row.apps + "|" + row.domains)));
    EXPECT_EQ(rig.connect(rig.server_id, row.apps, row.domains).value("err", ""), row.message);
  }
  const std::string custom_msg = "نام یا فایل‌های بازی دلخواه نویسهٔ کنترلی یا شکست خط دارد؛ ذخیره نشد.";
  for (const char* key : {"customExe", "customName"}) {
    json args = {{"customExe", "game.exe"}, {"customName", "Game"}};
    args[key] = "game.exe" + second_peer;
    EXPECT_EQ(rig.core->call("save_selection", args).value("err", ""), custom_msg) << key;
  }
  EXPECT_TRUE(rig.machine.calls_of("wiresock-connect-cli.exe").empty());
  EXPECT_FALSE(fs::exists(rig.machine.state() / "profiles"));
  EXPECT_FALSE(fs::exists(rig.machine.data() / "session.json"));
  EXPECT_TRUE(rig.log({"connect.start", "tunnel."}).empty());
  EXPECT_TRUE(rig.tunnel_events().empty());
  rig.expect_clean();
  // Ordinary lists still go through.
  EXPECT_EQ(rig.connect(rig.server_id, "game.exe, بازی.exe", "127.0.0.5").value("ok", json()), "connected");
}

// Each edge of the refused ranges (C0, DEL, C1, the Unicode line and paragraph
// separators) through every field that refuses them, at the text's start and end.
TEST(Connect, ControlCharacterEdgesInEveryField) {
  Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
  const std::string apps_msg = "فهرست برنامه‌ها نویسهٔ کنترلی یا شکست خط دارد؛ اتصال انجام نشد.";
  const std::string domains_msg = "فهرست دامنه‌ها نویسهٔ کنترلی یا شکست خط دارد؛ اتصال انجام نشد.";
  const std::string custom_msg = "نام یا فایل‌های بازی دلخواه نویسهٔ کنترلی یا شکست خط دارد؛ ذخیره نشد.";
  // A connect that got past the check ends at the unknown server, before the engine runs.
  const std::string gone = "این کانفیگ دیگر وجود ندارد";
  const std::int64_t unknown_server = rig.server_id + 1000;
  const struct {
    const char* name;
    std::string ch;
    bool refused;
  } chars[] = {
      {"U+001F", "\x1f", true},    {"U+0020", " ", false},       {"U+007E", "~", false},
      {"U+007F", "\x7f", true},    {"U+0080", "\u0080", true},   {"U+009F", "\u009f", true},
      {"U+00A0", "\u00a0", false}, {"U+2027", "\u2027", false},  {"U+2028", "\u2028", true},
      {"U+2029", "\u2029", true},  {"U+202A", "\u202a", false},
  };
  const struct {
    const char* field;
    std::string plain;
  } fields[] = {{"gameApps", "game.exe"}, {"routeDomains", "example.com"}, {"customExe", "game.exe"},
                {"customName", "Game"}};
  for (const auto& f : fields) {
    for (const auto& c : chars) {
      for (const std::string& value : {c.ch + f.plain, f.plain + c.ch}) {
        SCOPED_TRACE(std::string(f.field) + " " + c.name + " " + dump_compact(json(value)));
        const std::string field = f.field;
        if (field == "gameApps" || field == "routeDomains") {
          json args = {{"serverId", unknown_server}, {"gameApps", "game.exe"}, {"routeDomains", ""}};
          args[field] = value;
          const json r = rig.core->call("connect", args);
          EXPECT_EQ(r.value("err", ""), c.refused ? (field == "gameApps" ? apps_msg : domains_msg) : gone);
        } else {
          const json before = rig.core->call("get_settings")["ok"];
          json args = {{"customExe", "game.exe"}, {"customName", "Game"}};
          args[field] = value;
          const json r = rig.core->call("save_selection", args);
          const json after = rig.core->call("get_settings")["ok"];
          if (c.refused) {
            EXPECT_EQ(r.value("err", ""), custom_msg);
            EXPECT_EQ(dump_compact(after), dump_compact(before));
          } else {
            EXPECT_TRUE(r.contains("ok")) << r.dump();
            EXPECT_EQ(after[field == "customExe" ? "custom_exe" : "custom_name"], value);
          }
        }
      }
    }
  }
  // Nothing refused reached the engine.
  EXPECT_TRUE(rig.machine.calls_of("wiresock-connect-cli.exe").empty());
  EXPECT_TRUE(rig.log({"tunnel."}).empty());
}

// A reset during the wait takes the connect process away; the waiting connect ends
// with its own message and no event, and the stand-in is stopped, not left behind.
TEST(Connect, ResetDuringTheWaitEndsTheConnect) {
  for (const std::string how : {"command", "tray"}) {
    SCOPED_TRACE(how);
    Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
    rig.machine.knob("connect.delay", "30");
    rig.machine.knob("status.out", "Status: Connecting\n");
    int id = rig.core->send("connect", {{"serverId", rig.server_id}, {"gameApps", "game.exe"}, {"routeDomains", ""}});
    // The record is set right after the process went into its slot: the wait has begun.
    json info;
    for (int i = 0; i < 200; ++i) {
      info = rig.core->call("session_info")["ok"];
      if (!info["server_id"].is_null()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(info["state"], "connecting");
    EXPECT_EQ(info["server_id"], rig.server_id);
    EXPECT_EQ(info["endpoint_host"], "127.0.0.1");
    EXPECT_TRUE(info["since"].is_number());

    if (how == "command") {
      EXPECT_EQ(rig.core->call("disconnect").value("ok", json()), "disconnected");
    } else {
      rig.core->tray("disconnect");
    }
    // A stop of a connect under way is a cancel: no failure, and the log says so.
    auto r = rig.core->wait_reply(id);
    EXPECT_EQ(r.value("ok", json()), "disconnected") << r;
    EXPECT_EQ(rig.machine.calls_of("wiresock-connect-cli.exe", "connect").size(), 1u);
    // The tray's reset answers nothing: its tooltip marks its end.
    ASSERT_TRUE(rig.core->wait_notice([](const json& n) { return n.contains("tray_tooltip"); }));
    // The stop speaks for itself; the connect it overtook adds nothing.
    EXPECT_EQ(rig.tunnel_events(), std::vector<std::string>{"disconnected"});
    EXPECT_EQ(rig.tooltips(), std::vector<std::string>{"Velkor — قطع"});
    EXPECT_TRUE(contains(rig.log({"connect."}), "INFO connect.cancelled server_id=" + std::to_string(rig.server_id)));
    EXPECT_TRUE(rig.log({"connect.wait_failure"}).empty());
    rig.expect_clean();
  }
}

// A stop that comes while the final status check is out wins: the engine answered
// "connected" before the stop, but the connect that asked must not say so after it.
TEST(Connect, StopDuringTheFinalCheckIsNotOvertaken) {
  for (const std::string how : {"command", "tray"}) {
    SCOPED_TRACE(how);
    Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
    rig.machine.knob("status.delay", "2");  // the stand-in decides its answer, then waits
    int id = rig.core->send("connect", {{"serverId", rig.server_id}, {"gameApps", "game.exe"}, {"routeDomains", ""}});
    ASSERT_TRUE(eventually([&] { return !rig.machine.calls_of("wiresock-connect-cli.exe", "status").empty(); }));
    if (how == "command") {
      EXPECT_EQ(rig.core->call("disconnect").value("ok", json()), "disconnected");
    } else {
      rig.core->tray("disconnect");
    }
    EXPECT_EQ(rig.core->wait_reply(id).value("ok", json()), "disconnected");
    EXPECT_EQ(rig.tunnel_events(), std::vector<std::string>{"disconnected"});
    EXPECT_EQ(rig.tooltips(), std::vector<std::string>{"Velkor — قطع"});
    EXPECT_FALSE(rig.machine.has("tunnel.up"));
    EXPECT_EQ(rig.core->call("session_info")["ok"]["server_id"], nullptr);
    rig.expect_clean();
  }
}

// A stop while the profile is imported cancels the connect before the engine's connect
// process starts; the later connect after it works as ever.
TEST(Connect, StopDuringTheImportCancelsBeforeAnythingStarts) {
  Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
  rig.machine.knob("import.delay", "1");
  int id = rig.core->send("connect", {{"serverId", rig.server_id}, {"gameApps", "game.exe"}, {"routeDomains", ""}});
  ASSERT_TRUE(eventually([&] { return !rig.machine.calls_of("wiresock-connect-cli.exe", "import").empty(); }));
  EXPECT_EQ(rig.core->call("disconnect").value("ok", json()), "disconnected");
  EXPECT_EQ(rig.core->wait_reply(id).value("ok", json()), "disconnected");
  EXPECT_TRUE(rig.machine.calls_of("wiresock-connect-cli.exe", "connect").empty());
  EXPECT_EQ(rig.tunnel_events(), std::vector<std::string>{"disconnected"});
  EXPECT_TRUE(contains(rig.log({"connect."}), "INFO connect.cancelled server_id=" + std::to_string(rig.server_id)));
  rig.machine.remove_knob("import.delay");
  EXPECT_EQ(rig.connect(rig.server_id).value("ok", json()), "connected");
  rig.expect_clean();
}

// Two connects at once: the later one wins, and the record names the server whose
// profile the engine holds.
TEST(Connect, LaterOfTwoConnectsWinsCleanly) {
  Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
  std::string conf_b = kStandInConf;
  conf_b.replace(conf_b.find("127.0.0.1"), 9, "127.0.0.2");
  std::int64_t b = rig.save("Amsterdam", conf_b);
  rig.machine.knob("import.delay", "1");
  int first = rig.core->send("connect", {{"serverId", rig.server_id}, {"gameApps", "a.exe"}, {"routeDomains", ""}});
  ASSERT_TRUE(eventually([&] { return !rig.machine.calls_of("wiresock-connect-cli.exe", "import").empty(); }));
  int second = rig.core->send("connect", {{"serverId", b}, {"gameApps", "b.exe"}, {"routeDomains", ""}});

  EXPECT_EQ(rig.core->wait_reply(first).value("err", ""), kNotRunning);
  EXPECT_EQ(rig.core->wait_reply(second).value("ok", json()), "connected");
  EXPECT_EQ(rig.tunnel_events(), std::vector<std::string>{"connected"});
  EXPECT_EQ(rig.tooltips(), std::vector<std::string>{"Velkor — متصل"});
  auto info = rig.core->call("session_info")["ok"];
  EXPECT_EQ(info["state"], "connected");
  EXPECT_EQ(info["server_id"], b);
  EXPECT_EQ(info["endpoint_host"], "127.0.0.2");
  std::string held = testing::read_text(rig.machine.state() / "profiles" / "velkor");
  EXPECT_NE(held.find("Endpoint = 127.0.0.2:51820"), std::string::npos) << held;
  EXPECT_NE(held.find("AllowedApps = b.exe"), std::string::npos) << held;
  EXPECT_EQ(rig.machine.calls_of("wiresock-connect-cli.exe", "connect").size(), 1u);
  rig.expect_clean();
}

// A host killed outright takes the engine's connect process with it, and its next start
// resets the tunnel it left, once and logged: whether the kill came while the connect
// process still ran or after it had ended.
TEST(Connect, TheTunnelOfAKilledHostIsResetAtTheNextStart) {
  for (const bool up : {false, true}) {
    SCOPED_TRACE(up ? "killed while connected" : "killed while the connect process runs");
    Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
    if (up) {
      ASSERT_EQ(rig.connect(rig.server_id).value("ok", json()), "connected");
    } else {
      rig.machine.knob("connect.hang");
      rig.core->send("connect", {{"serverId", rig.server_id}, {"gameApps", "game.exe"}, {"routeDomains", ""}});
      // The engine has the tunnel up while its connect process still runs.
      ASSERT_TRUE(eventually([&] { return rig.machine.has("tunnel.up"); }));
    }
    rig.core->kill_and_wait();
    EXPECT_TRUE(eventually([&] { return stray_processes(rig.machine.state(), -1).empty(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(rig.machine.has("tunnel.up"));

    // The connect's own reset ran one "delete"; the start's reset runs the next.
    auto deletes = [&] { return rig.machine.calls_of("wiresock-connect-cli.exe", "delete").size(); };
    ASSERT_EQ(deletes(), 1u);
    Headless again(rig.machine.options("http://127.0.0.1:9/"));
    ASSERT_TRUE(eventually([&] { return deletes() == 2 && rig.log({"tunnel.disconnect.done"}).size() == 2; }))
        << "no reset at the start";
    EXPECT_EQ(rig.log({"tunnel.unrecorded"}), std::vector<std::string>{"WARN tunnel.unrecorded.reset state=Connected"});
    EXPECT_FALSE(rig.machine.has("tunnel.up"));
    EXPECT_FALSE(fs::exists(rig.machine.state() / "profiles" / "velkor"));
    EXPECT_EQ(again.call("session_info")["ok"]["state"], "disconnected");
    EXPECT_EQ(again.close_and_wait(), 0);
    EXPECT_EQ(deletes(), 2u);
  }
}

}  // namespace
}  // namespace velkor
