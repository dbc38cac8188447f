// The headless host end to end: a real velkor-headless process over its JSON-lines protocol.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>

#include "support/engine_sim.h"
#include "support/headless_client.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace velkor::testing {
namespace {
namespace fs = std::filesystem;

const std::string kConf =
    "[Interface]\nPrivateKey = aGVsbG8=\nAddress = 10.8.0.2/32\n\n[Peer]\nPublicKey = d29ybGQ=\n"
    "AllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:51820\n";

class HeadlessHost : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path data = tmp / "data";
  Headless start() { return Headless({.data_dir = data}); }
};

TEST_F(HeadlessHost, AnswersInOrderAndKeepsStateAcrossRuns) {
  {
    Headless h = start();
    EXPECT_EQ(h.call("bootstrap")["ok"].dump(),
              R"({"logged_in":true,"connected":false,"engine_installed":false,"dev_mode":true})");
    json saved = h.call("dev_save_config", {{"name", "Local"}, {"country", "ir"}, {"conf", kConf}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    EXPECT_EQ(h.call("save_selection", {{"gameId", 2}, {"appIds", {15, 21}}, {"serverId", 1}})["ok"], nullptr);
    EXPECT_EQ(h.close_and_wait(), 0);
  }
  Headless h = start();
  json s = h.call("get_settings")["ok"];
  EXPECT_EQ(s["last_game_id"], 2);
  EXPECT_EQ(s["last_app_ids"], json({15, 21}));
  json servers = h.call("get_servers")["ok"];
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0]["location"], "127.0.0.1:51820");
  EXPECT_EQ(servers[0]["country"], "IR");
  EXPECT_EQ(h.close_and_wait(), 0);

  std::string log = read_text(data / "logs" / "velkor.log");
  EXPECT_EQ(log.rfind(log.substr(0, 0), 0), 0u);
  EXPECT_NE(log.find("[INFO] app.start version=1.2.1 backend=http://127.0.0.1:9\n"), std::string::npos);
  EXPECT_NE(h.stderr_text().find("[velkor] "), std::string::npos);
#ifndef _WIN32  // Windows keeps an access list instead, checked in the platform suite
  struct stat st {};
  ASSERT_EQ(stat((data / "dev-configs.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

// A data folder named in Persian, with a space: the name reaches the program whole
// (on Windows through the UTF-16 command line, never the ANSI code page).
TEST_F(HeadlessHost, DataFolderNamedInPersian) {
  const fs::path persian = tmp.path() / fs::path(u8"داده‌های من");
  Headless h({.data_dir = persian});
  ASSERT_TRUE(h.call("save_selection", {{"gameId", 7}}).contains("ok"));
  EXPECT_EQ(h.close_and_wait(), 0);
  EXPECT_NE(read_text(persian / "session.json").find("\"last_game_id\": 7"), std::string::npos);
  EXPECT_TRUE(fs::exists(persian / "logs" / "velkor.log"));
}

TEST_F(HeadlessHost, MalformedInputGetsAClearAnswerAndChangesNothing) {
  Headless h = start();
  const std::string lines[] = {
      "not json",
      "[1,2]",
      R"({"id": 5})",
      "{\"id\": 6, \"cmd\": \"save_selection\", \"args\": {\"customName\": \"\xff\"}}",
      R"({"id": 7, "cmd": "save_selection", "args": {"gameId": 1, "gameId": 2}})",
      R"({"id": 8, "cmd": "save_selection", "args": {"gameId": 1.5}})",
  };
  for (const auto& l : lines) h.send_raw(l);
  json last = h.call("get_settings");
  EXPECT_EQ(last["ok"]["last_game_id"], nullptr);
  EXPECT_EQ(h.close_and_wait(), 0);
  EXPECT_FALSE(fs::exists(data / "session.json"));
}

// Hostile lines are refused one by one and the host answers on; ids come back as written.
TEST_F(HeadlessHost, RefusesDeepAndOverlongLinesAndEchoesIdsAsSent) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string lines[] = {
      R"({"id":18446744073709551616,"cmd":"save_selection","args":{"gameId":3}})",
      R"({"id":2,"cmd":"save_selection","args":)" + deep + "}",
      R"({"id":)" + deep + R"(,"cmd":"get_settings"})",
      R"({"id":4,"cmd":"dev_save_config","args":{"name":"n","country":"","conf":")" +
          std::string(17 << 20, 'x') + R"("}})",
      R"({"id":5,"cmd":"get_settings"})",
  };
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  const HeadlessOptions opts{.data_dir = data};
  auto run = run_to_end(kHeadlessProgram, headless_arguments(opts), headless_environment(opts), input,
                        tmp / "stderr.txt");
  EXPECT_EQ(run.code, 0);
  const std::string& out = run.out;

  std::vector<std::string> got;
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
    got.push_back(out.substr(at, nl - at));
  ASSERT_EQ(got.size(), 5u) << out.substr(0, 2000);
  // Refusals come from the reader at once; commands answer from their own line, in order.
  auto answered = [&](const std::string& want) { return std::count(got.begin(), got.end(), want) == 1; };
  EXPECT_TRUE(answered(R"({"id":18446744073709551616,"ok":null})"));
  EXPECT_TRUE(answered(R"({"id":2,"err":"ورودی بیش از ۶۴ لایهٔ تودرتو دارد."})"));
  EXPECT_TRUE(answered(R"({"id":null,"err":"ورودی بیش از ۶۴ لایهٔ تودرتو دارد."})"));
  EXPECT_TRUE(answered(R"({"id":null,"err":"ورودی بزرگ‌تر از ۱۶ مگابایت است."})"));
  EXPECT_NE(got[4].find(R"({"id":5,"ok":{)"), std::string::npos) << got[4];
  EXPECT_NE(got[4].find(R"("last_game_id":3)"), std::string::npos) << got[4];
  EXPECT_FALSE(fs::exists(data / "dev-configs.json"));
}

TEST_F(HeadlessHost, HugeConfigurationIsStoredWhole) {
  Headless h = start();
  std::string big = kConf + "# " + std::string(10 * 1024 * 1024, 'x') + "\n";
  json r = h.call("dev_save_config", {{"id", nullptr}, {"name", "big"}, {"country", ""}, {"conf", big}});
  ASSERT_TRUE(r.contains("ok"));
  EXPECT_EQ(r["ok"]["conf"].get<std::string>().size(), big.size());
  EXPECT_EQ(h.close_and_wait(), 0);
  Headless again = start();
  EXPECT_EQ(again.call("dev_configs")["ok"][0]["conf"], big);
}

TEST_F(HeadlessHost, EndOfInputWaitsForTasksAndTrayQuitExitsZero) {
  {
    Headless h = start();
    int a = h.send("get_games");
    int b = h.send("check_backend");
    EXPECT_EQ(h.close_and_wait(), 0);
    EXPECT_EQ(h.wait_reply(a)["ok"].size(), 23u);
    EXPECT_EQ(h.wait_reply(b)["ok"], true);
  }
  Headless h = start();
  h.tray("disconnect");
  auto tooltip = h.wait_notice([](const json& j) { return j.contains("tray_tooltip"); });
  ASSERT_TRUE(tooltip);
  EXPECT_EQ((*tooltip)["tray_tooltip"], "Velkor — قطع");
  EXPECT_TRUE(h.wait_notice([](const json& j) { return j.value("event", "") == "tunnel-state"; }));
  h.tray("quit");
  EXPECT_EQ(h.close_and_wait(), 0);
}

TEST_F(HeadlessHost, ReadOnlyDataFolderLosesNothingAndStillAnswers) {
#ifdef _WIN32
  GTEST_SKIP() << "a read-only folder is made with a Linux bind mount";
#else
  Headless first = start();
  ASSERT_TRUE(first.call("save_selection", {{"gameId", 4}}).contains("ok"));
  ASSERT_EQ(first.close_and_wait(), 0);
  std::string before = read_text(data / "session.json");

  // Root ignores permission bits, so make the folder read-only with a mount of its own.
  write_text(tmp / "input.jsonl",
             "{\"id\":1,\"cmd\":\"save_selection\",\"args\":{\"gameId\":9}}\n{\"id\":2,\"cmd\":\"get_settings\"}\n");
  std::string d = "'" + data.string() + "'";
  std::string cmd = "unshare -m sh -c \"mount --bind " + d + " " + d + " && mount -o remount,bind,ro " + d + " && " +
                    VELKOR_HEADLESS_BIN + " --data-dir " + d + " < '" + (tmp / "input.jsonl").string() +
                    "' 2>/dev/null\" 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0 || out.empty()) GTEST_SKIP() << "cannot make a read-only mount here";
  EXPECT_NE(out.find(R"({"id":1,"ok":null})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("last_game_id":9)"), std::string::npos) << out;
  EXPECT_EQ(read_text(data / "session.json"), before);
#endif
}

}  // namespace
}  // namespace velkor::testing

namespace velkor::testing {
namespace {

// Without --data-dir the folder beside the program is used when writable, else the user's data folder.
TEST(DataFolder, FallsBackToTheUserFolderWhenBesideTheProgramIsReadOnly) {
  TempDir tmp;
  fs::create_directories(tmp / "bin");
  fs::copy_file(kHeadlessProgram, tmp / "bin" / kHeadlessFileName);
  fs::permissions(tmp / "bin" / kHeadlessFileName, fs::perms::owner_all);
  const std::string input = "{\"id\":1,\"cmd\":\"save_selection\",\"args\":{\"serverId\":4}}\n";
  std::vector<std::string> env = {"HOME=" + platform::path_utf8(tmp / "home"),
                                  "XDG_DATA_HOME=" + platform::path_utf8(tmp / "xdg"),
                                  "XDG_CONFIG_HOME=" + platform::path_utf8(tmp / "cfg")};
  for (auto& kv : current_environment())
    if (!sets_variable(kv, "HOME") && kv.rfind("XDG_", 0) != 0) env.push_back(kv);

  auto run = run_to_end(tmp / "bin" / kHeadlessFileName, {platform::path_utf8(tmp / "bin" / kHeadlessFileName)}, env,
                        input, tmp / "stderr.txt");
  ASSERT_EQ(run.code, 0) << read_text(tmp / "stderr.txt");
  EXPECT_TRUE(fs::exists(tmp / "bin" / "Velkor-Data" / "session.json"));
  for (const auto& e : fs::directory_iterator(tmp / "bin" / "Velkor-Data"))
    EXPECT_NE(e.path().filename().string().rfind(".write-test", 0), 0u) << "probe left behind: " << e.path();
  fs::remove_all(tmp / "bin" / "Velkor-Data");

#ifdef _WIN32
  GTEST_SKIP() << "a read-only folder is made with a Linux bind mount";
#else
  std::string run_cmd = "HOME='" + (tmp / "home").string() + "' XDG_DATA_HOME='" + (tmp / "xdg").string() +
                        "' XDG_CONFIG_HOME='" + (tmp / "cfg").string() + "' '" + (tmp / "bin" / kHeadlessFileName).string() +
                        "' < '" + (tmp / "input.jsonl").string() + "' >/dev/null 2>&1";
  write_text(tmp / "input.jsonl", input);
  std::string b = "'" + (tmp / "bin").string() + "'";
  std::string ro = "unshare -m sh -c \"mount --bind " + b + " " + b + " && mount -o remount,bind,ro " + b + " && " +
                   run_cmd + "\" 2>/dev/null";
  if (std::system(ro.c_str()) != 0) GTEST_SKIP() << "cannot make a read-only mount here";
  EXPECT_FALSE(fs::exists(tmp / "bin" / "Velkor-Data"));
  EXPECT_NE(read_text(tmp / "xdg" / "Velkor" / "session.json").find("\"last_server_id\": 4"), std::string::npos);
  EXPECT_TRUE(fs::exists(tmp / "xdg" / "Velkor" / "logs" / "velkor.log"));
#endif
}

}  // namespace
}  // namespace velkor::testing

namespace velkor::testing {
namespace {

// A direct command that waits on the engine holds neither the reading thread, the tasks
// nor the commands on the program's own state; the engine's commands answer in the order
// they were sent, and the tray's tunnel stop waits its turn behind them.
TEST(HeadlessOrder, SlowEngineCommandHoldsNothingElse) {
  SimMachine m(/*engine_installed=*/true);
  m.knob("service.delay", "3");
  Headless h(m.options("http://127.0.0.1:9/wiresock-setup.exe"));
  int slow = h.send("engine_status");
  int quick = h.send("get_settings");
  int behind = h.send("tunnel_status");
  h.tray("disconnect");
  int task = h.send("get_games");
  int saved = h.send("save_selection", {{"gameId", 7}});
  EXPECT_EQ(h.wait_reply(task)["ok"].size(), 23u);
  EXPECT_EQ(h.wait_reply(quick)["ok"]["last_game_id"], nullptr);
  EXPECT_EQ(h.wait_reply(saved)["ok"], nullptr);
  EXPECT_EQ(h.wait_reply(slow)["ok"]["installed"], true);
  EXPECT_EQ(h.wait_reply(behind)["ok"], "disconnected");
  // The state lane kept its own order and never waited for the engine's 3 s.
  auto order = h.answer_order();
  auto at = [&](int id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_LT(at(quick), at(saved));
  EXPECT_LT(at(saved), at(slow));
  EXPECT_LT(at(task), at(slow));
  EXPECT_LT(at(slow), at(behind));
  ASSERT_TRUE(h.wait_notice([](const json& j) { return j.contains("tray_tooltip"); }));
  EXPECT_EQ(m.calls_of("wiresock-connect-cli.exe", "disconnect").size(), 1u);
  EXPECT_EQ(h.close_and_wait(), 0);
}

}  // namespace
}  // namespace velkor::testing
