#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/diagnostics.h"
#include "app/host.h"
#include "build_config.h"
#include "platform/paths.h"
#include "platform/release.h"
#include "support/data_dir.h"

namespace velkor::app {
namespace {

struct Recorder : EventSink, TrayStatus {
  void emit(const std::string& e, const json& p) override {
    std::lock_guard g(m);
    events.push_back({e, p});
  }
  void set_tray_status(bool c) override {
    std::lock_guard g(m);
    tray.push_back(c);
  }
  void show_main_window() override {}
  std::mutex m;
  std::vector<std::pair<std::string, json>> events;
  std::vector<bool> tray;
};

class Core : public ::testing::Test {
 protected:
  testing::ScopedDataDir dir;
  Recorder rec;
  std::unique_ptr<app::Core> core = start_core(rec, rec, [] {
    Config c;
    c.api_base = "http://127.0.0.1:9";
    return c;
  }());

  Reply call(const std::string& name, const json& args = nullptr) {
    std::promise<Reply> p;
    auto f = p.get_future();
    core->dispatcher.dispatch(name, args, [&](Reply r) { p.set_value(std::move(r)); });
    return f.get();
  }
  json settings() { return call("get_settings").value; }
};

TEST_F(Core, RejectsBadCallsBeforeRunning) {
  struct Case {
    const char* cmd;
    json args;
    const char* fragment;
  };
  const Case cases[] = {
      {"diagnostics_open", nullptr, "«diagnostics_open» شناخته نشده"},
      {"Bootstrap", nullptr, "شناخته نشده"},
      {"dev_delete_config", json{{"id", "3"}}, "«id» برای دستور «dev_delete_config» باید یک عدد صحیح"},
      {"dev_delete_config", json::object(), "«id» برای دستور «dev_delete_config» داده نشده"},
      {"dev_delete_config", json{{"id", nullptr}}, "داده نشده"},
      {"save_selection", json{{"gameId", 3.5}}, "«gameId» برای دستور «save_selection» باید یک عدد صحیح"},
      {"save_selection", json::parse("{\"gameId\": 99999999999999999999}"), "بیرون از محدوده"},
      {"save_selection", json::parse("{\"serverId\": 9223372036854775808}"), "بیرون از محدوده"},
      {"save_selection", json{{"appIds", json::array({1, "2"})}}, "«appIds»"},
      {"save_selection", json{{"appIds", 5}}, "«appIds»"},
      {"save_selection", json{{"customExe", 5}}, "«customExe»"},
      {"save_selection", json::array(), "شیء JSON"},
      {"dev_save_config", json{{"name", "n"}, {"country", ""}}, "«conf»"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
    Reply r = call(c.cmd, c.args);
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.fragment), std::string::npos) << r.error;
  }
  // Nothing was written by any of them.
  EXPECT_FALSE(std::filesystem::exists(dir.data() / "session.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.data() / "dev-configs.json"));
}

TEST_F(Core, BootstrapOnAFreshFolder) {
  Reply r = call("bootstrap");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.dump(), R"({"logged_in":true,"connected":false,"engine_installed":false,"dev_mode":true})");
  EXPECT_EQ(settings().dump(),
            R"({"token":null,"last_game_id":null,"last_app_ids":[],"last_server_id":null,)"
            R"("custom_name":null,"custom_exe":null,"launch_minimized_hint":true})");
}

TEST_F(Core, SaveSelectionMergesInOrder) {
  struct Step {
    json args;
    const char* expected;  // selection part of get_settings
  };
  const Step steps[] = {
      {json{{"customName", "x"}}, R"(null,[],null,null,null)"},
      {json{{"gameId", 5}, {"appIds", {15, 21}}, {"serverId", 2}}, R"(5,[15,21],2,null,null)"},
      {json{{"customExe", "a.exe, b.exe"}, {"customName", "Mine"}}, R"(null,[15,21],2,"Mine","a.exe, b.exe")"},
      {json{{"gameId", 5}}, R"(5,[15,21],2,null,null)"},
      {json{{"customExe", "c.exe, d.exe"}}, R"(null,[15,21],2,null,"c.exe, d.exe")"},
      {json{{"appIds", nullptr}}, R"(null,[15,21],2,null,"c.exe, d.exe")"},
      {json{{"appIds", json::array()}}, R"(null,[],2,null,"c.exe, d.exe")"},
      {json{{"gameId", 1}, {"customExe", "z.exe"}}, R"(null,[],2,null,"z.exe")"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.args.dump());
    ASSERT_TRUE(call("save_selection", s.args).ok);
    json st = settings();
    json sel = json::array({st["last_game_id"], st["last_app_ids"], st["last_server_id"], st["custom_name"],
                            st["custom_exe"]});
    EXPECT_EQ(sel.dump(), std::string("[") + s.expected + "]");
    EXPECT_TRUE(std::filesystem::exists(dir.data() / "session.json"));
  }
}

// The server each game goes with (0: the best one), kept across a restart; a malformed pair
// changes nothing, the rest of the call included.
TEST_F(Core, ServerPerGameIsKeptAndReadBack) {
  ASSERT_TRUE(call("save_selection", json{{"gameId", 5}, {"serverId", 2}, {"gameServer", {5, 2}}}).ok);
  ASSERT_TRUE(call("save_selection", json{{"gameId", 0}, {"gameServer", {0, 0}}}).ok);
  ASSERT_TRUE(call("save_selection", json{{"gameServer", {5, 7}}}).ok);
  for (const json& bad : {json{{"gameId", 9}, {"gameServer", {9}}}, json{{"gameId", 9}, {"gameServer", {9, 1, 2}}},
                          json{{"gameId", 9}, {"gameServer", {-1, 2}}}}) {
    SCOPED_TRACE(bad.dump());
    Reply r = call("save_selection", bad);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(settings()["last_game_id"], 0);
  }
  EXPECT_EQ(settings()["server_by_game"].dump(), R"({"0":0,"5":7})");
  auto loaded = store::settings_from_text(testing::read_text(dir.data() / "session.json"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->server_by_game, (std::map<std::int64_t, std::int64_t>{{0, 0}, {5, 7}}));
}

TEST_F(Core, ConcurrentSavesLeaveOneWholeFile) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i)
        call("save_selection", json{{"gameId", t * 1000 + i}, {"appIds", json::array({t, i})}});
    });
  for (auto& th : threads) th.join();
  auto loaded = store::settings_from_text(testing::read_text(dir.data() / "session.json"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, core->state.settings.copy());
}

TEST_F(Core, ConfigsFlowIntoServers) {
  const std::string conf = "[Interface]\nPrivateKey=a\n[Peer]\nPublicKey=b\nEndpoint = 127.0.0.1:51820\n";
  Reply saved = call("dev_save_config", json{{"id", nullptr}, {"name", " آلمان "}, {"country", "de"}, {"conf", conf}});
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.value.dump(), json({{"id", 1}, {"name", "آلمان"}, {"country", "DE"}, {"conf", conf}, {"obfuscated", false}}).dump());
  // An AmneziaWG configuration carries the obfuscated mark in both lists.
  Reply obfuscated = call("dev_save_config", json{{"name", "zero"}, {"country", ""},
                                                   {"conf", "[Interface]\nPrivateKey=a\nJc = 4\n[Peer]\nPublicKey=b\nEndpoint=h.example:0"}});
  ASSERT_TRUE(obfuscated.ok) << obfuscated.error;
  EXPECT_EQ(obfuscated.value["obfuscated"], true);
  ASSERT_TRUE(call("dev_save_config", json{{"name", "six"}, {"country", ""},
                                           {"conf", "[Interface]\nPrivateKey=a\n[Peer]\nPublicKey=b\nEndpoint=[2001:db8::1]:51820"}})
                  .ok);
  Reply servers = call("get_servers");
  EXPECT_EQ(servers.value.dump(),
            R"([{"id":1,"name":"آلمان","location":"127.0.0.1:51820","country":"DE","endpointHost":"127.0.0.1","obfuscated":false},)"
            R"({"id":2,"name":"zero","location":"h.example","country":"","endpointHost":"h.example","obfuscated":true},)"
            R"({"id":3,"name":"six","location":"[2001:db8::1]:51820","country":"","endpointHost":"2001:db8::1","obfuscated":false}])");
  Reply bad = call("dev_save_config", json{{"name", ""}, {"country", ""}, {"conf", "[Interface]"}});
  EXPECT_EQ(bad.error, "کانفیگ بخش [Peer] ندارد");
  ASSERT_TRUE(call("dev_delete_config", json{{"id", 1}}).ok);
  ASSERT_TRUE(call("dev_delete_config", json{{"id", 42}}).ok);
  EXPECT_EQ(call("dev_configs").value.size(), 2u);
}

TEST_F(Core, DeletingTheActiveServerReleasesIt) {
  core->state.tunnel.lock()->server_id = 7;
  ASSERT_TRUE(call("dev_delete_config", json{{"id", 8}}).ok);
  EXPECT_TRUE(rec.events.empty());
  ASSERT_TRUE(call("dev_delete_config", json{{"id", 7}}).ok);
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0].first, "tunnel-state");
  EXPECT_EQ(rec.events[0].second, "disconnected");
  EXPECT_EQ(rec.tray, std::vector<bool>{false});
  EXPECT_FALSE(core->state.tunnel.copy().server_id);
}

// The log is kept free of secrets; a report leaves the machine, so it cuts them once more.
TEST(Diagnostics, RedactsSecretLookingValues) {
  const std::string key(43, 'K');
  struct Case {
    std::string line, expected;
  };
  const Case cases[] = {
      {"1 [INFO] connect.start server_id=3 apps=2", "1 [INFO] connect.start server_id=3 apps=2"},
      {"x token=abc.def next=1", "x token=[redacted] next=1"},
      {"x verificationToken: 0912-secret", "x verificationToken: [redacted]"},
      {R"(body {"access_token":"eyJ.x.y","name":"n"})", R"(body {"access_token":"[redacted]","name":"n"})"},
      {"x Password = hunter2, user=u", "x Password = [redacted], user=u"},
      {"x Authorization: Bearer abc.def", "x Authorization: [redacted]"},
      {"x sent bearer abc-123", "x sent bearer [redacted]"},
      {"x PrivateKey = " + key + "=", "x PrivateKey = [redacted]"},
      {"x peer " + key + "= up", "x peer [redacted] up"},
      {"x tokens 5 password", "x tokens 5 password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(app::redact_secrets(c.line), c.expected);
  }
}

TEST_F(Core, DiagnosticsGiveTheLogFolderAndTheLogsEnd) {
  auto path = call("diagnostics_path");
  ASSERT_TRUE(path.ok) << path.error;
  EXPECT_EQ(path.value, platform::path_utf8(dir.data() / "logs"));
  // Planted after start-up's own lines: a secret a careless line might carry, a byte
  // that is not UTF-8, and more lines than a report takes.
  std::string planted;
  for (int i = 0; i < 250; ++i) planted += "1 [INFO] test.line n=" + std::to_string(i) + "\n";
  planted += "2 [WARN] test.secret password=hunter2 \xff\n";
  testing::write_text(dir.data() / "logs" / "velkor.log", planted);
  auto r = call("diagnostics_report");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["version"], std::string(build::kVersion));
  EXPECT_EQ(r.value["platform"], platform::release_platform());
  EXPECT_EQ(r.value["support"], std::string(build::kSupportAddress));  // the release's, sent with the report
  const auto& lines = r.value["lines"];
  ASSERT_EQ(lines.size(), app::kDiagnosticsLines);
  // A line the program writes meanwhile (a system watcher that starts on its own thread)
  // may follow the planted ones; the report still ends with the log's end.
  std::size_t secret = 0;
  while (secret < lines.size() && lines[secret] != "2 [WARN] test.secret password=[redacted] \xEF\xBF\xBD") ++secret;
  ASSERT_LT(secret, lines.size()) << dump_compact(lines);
  const std::size_t after = lines.size() - 1 - secret;
  EXPECT_LE(after, 3u) << dump_compact(lines);
  EXPECT_EQ(lines.front(), "1 [INFO] test.line n=" + std::to_string(51 + after));
  EXPECT_NO_THROW((void)dump_compact(r.value));
}

// The report as the page gets it: a key at the line cut and the user's home in a path
// do not leave the machine; the rest of the line does.
TEST_F(Core, DiagnosticsReportHoldsNothingPrivate) {
  const std::string key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
  const auto home = platform::home_folder();
  ASSERT_TRUE(home);
  const std::string head = "5 [INFO] test.long detail=";
  std::string planted = head + std::string(app::kLongestReportedLine - head.size() - 16, '.') + key + " tail\n";
  planted += "6 [INFO] test.path path=" + platform::path_utf8(*home / "Downloads" / "game.exe") + " version=3.4.8.1\n";
  testing::write_text(dir.data() / "logs" / "velkor.log", planted);
  auto r = call("diagnostics_report");
  ASSERT_TRUE(r.ok) << r.error;
  // Only the planted lines: the system watcher may log from its own thread meanwhile.
  std::vector<std::string> lines;
  for (const auto& l : r.value["lines"])
    if (l.get<std::string>().rfind("5 ", 0) == 0 || l.get<std::string>().rfind("6 ", 0) == 0) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u) << dump_compact(r.value["lines"]);
  const std::string cut = lines[0];
  EXPECT_EQ(cut.find(key.substr(0, 8)), std::string::npos) << cut;
  EXPECT_EQ(cut.substr(cut.size() - std::string("[redacted] tail").size()), "[redacted] tail");
  const std::string path = lines[1];
  EXPECT_EQ(path.find(platform::path_utf8(*home)), std::string::npos) << path;
  EXPECT_NE(path.find(std::string("path=") + platform::kHomeMark), std::string::npos) << path;
  EXPECT_NE(path.find("version=3.4.8.1"), std::string::npos) << path;
}

TEST_F(Core, CatalogueIsTheBuiltInTable) {
  json games = call("get_games").value;
  ASSERT_EQ(games.size(), 23u);
  int apps = 0;
  for (size_t i = 0; i < games.size(); ++i) {
    EXPECT_EQ(games[i]["id"], i + 1);
    EXPECT_EQ(games[i]["bannerUrl"], "");
    apps += games[i]["kind"] == "app";
  }
  EXPECT_EQ(apps, 9);
  EXPECT_EQ(games[20]["slug"], "discord");
  std::string domains = games[20]["routeDomains"];
  int entries = 1, wildcards = 0;
  for (size_t p = domains.find(", "); p != std::string::npos; p = domains.find(", ", p + 2)) ++entries;
  for (size_t p = domains.find("*."); p != std::string::npos; p = domains.find("*.", p + 2)) ++wildcards;
  EXPECT_EQ(entries, 17);
  EXPECT_EQ(wildcards, 5);
  EXPECT_EQ(call("get_games").value, games);
  EXPECT_EQ(call("check_backend").value, true);
}

}  // namespace
}  // namespace velkor::app
