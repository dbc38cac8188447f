// Locating, running and probing the engine; the probe also end to end through velkor-headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "support/data_dir.h"
#include "support/engine_sim.h"
#include "support/env.h"
#include "support/headless_client.h"
#include "support/temp_dir.h"
#include "platform/paths.h"
#include "platform/process.h"
#ifdef _WIN32
#include "platform/windows/win.h"
#endif
#include "wiresock/engine.h"
#include "support/test_paths.h"

namespace velkor::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wiresock::EngineCommand;

const fs::path kSim = VELKOR_SIM_DIR;

// A PATH value written with ":" between entries, in this platform's separator.
std::string path_list(std::string value) {
  std::replace(value.begin(), value.end(), ':', kPathListSeparator);
  return value;
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "";
}

std::string log_of(const fs::path& data) {
  std::error_code ec;
  return fs::exists(data / "logs" / "velkor.log", ec) ? read_text(data / "logs" / "velkor.log") : "";
}

TEST(SearchPath, SplitsByThePlatformsRules) {
  using V = std::vector<std::string>;
  EXPECT_EQ(platform::split_search_path("/a:/b c::/d", false), (V{"/a", "/b c", "/d"}));
  EXPECT_EQ(platform::split_search_path(R"(C:\a;"C:\b;c";;"D:\x y")", true), (V{R"(C:\a)", R"(C:\b)", R"(c)", R"(D:\x y)"}));
  EXPECT_EQ(platform::split_search_path(R"(C:\x:y;E:\)", true), (V{R"(C:\x:y)", R"(E:\)"}));
  EXPECT_TRUE(platform::split_search_path("", false).empty());
}

// A program left in the working folder is never started through an empty PATH entry
// (on Windows, CreateProcessW alone would look there first).
TEST(SearchPath, EmptyEntryIsNotTheWorkingFolder) {
  TempDir t;
  // Planted under the console client's name, so the engine's own lookup is asked as well.
#ifdef _WIN32
  place_sim_tool(wiresock::kCliName, t.path());
#else
  write_text(t / wiresock::kCliName, "#!/bin/sh\nexit 0\n");
  fs::permissions(t / wiresock::kCliName, fs::perms::owner_all);
#endif
  fs::create_directories(t / "state");
  set_env("VELKOR_SIM_STATE", platform::path_utf8(t / "state"));
  const fs::path old_cwd = fs::current_path();
  const auto saved = platform::environment_variable("PATH");
  fs::current_path(t.path());
  for (const char* value : {"", ":", "/nonexistent:", ":/nonexistent", "/nonexistent::/also-not"}) {
    const std::string list = path_list(value);
    SCOPED_TRACE("PATH=" + list);
    set_env("PATH", list);
    auto p = platform::Process::start(wiresock::kCliName, {"status"});
    EXPECT_FALSE(p);
    if (p) (*p)->wait();
    EXPECT_EQ(wiresock::locate_engine_in({}, list, platform::kWindowsSearchRules), std::nullopt);
  }
  // Named through a real entry, the same program starts.
  const std::string real = search_path_with(t.path(), "/nonexistent");
  set_env("PATH", real);
  auto found = platform::Process::start(wiresock::kCliName, {"status"});
  EXPECT_EQ(wiresock::locate_engine_in({}, real, platform::kWindowsSearchRules), t / wiresock::kCliName);
  set_env("PATH", saved);
  set_env("VELKOR_SIM_STATE", std::nullopt);
  fs::current_path(old_cwd);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)->wait().code, 0);
}

TEST(LocateEngine, FixedLocationsInOrderThenTheSearchPath) {
  TempDir t;
  fs::path first = t / "pf/wiresock-connect-cli.exe", second = t / "pf86/wiresock-connect-cli.exe";
  fs::path on_path = t / "bin2/wiresock-connect-cli.exe";
  const std::string path_env = search_path_with(t / "bin1", platform::path_utf8(t / "bin2"));
  constexpr bool rules = platform::kWindowsSearchRules;
  EXPECT_EQ(wiresock::locate_engine_in({first, second}, path_env, rules), std::nullopt);
  touch(on_path);
  EXPECT_EQ(wiresock::locate_engine_in({first, second}, path_env, rules), on_path);
  EXPECT_EQ(wiresock::locate_engine_in({first, second}, std::nullopt, rules), std::nullopt);
  touch(second);
  EXPECT_EQ(wiresock::locate_engine_in({first, second}, path_env, rules), second);
  touch(first);
  EXPECT_EQ(wiresock::locate_engine_in({first, second}, path_env, rules), first);
}

TEST(EngineVersion, NormalisedBeforeTheComparison) {
  struct Case {
    const char* printed;
    bool expected;
  } cases[] = {{"3.4.8.1", true},      {"v3.4.8.1", true},    {"vvv3.4.8.1", true}, {" 3.4.8.1 \r\n", true},
               {"3.4.8.1 build 7", true}, {"3.4.8.1-beta", true}, {"3.4.8.1+abc", true}, {"3.4.8.10", false},
               {"3.4.8", false},       {"3.4.9.0", false},    {"V3.4.8.1", false},  {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(wiresock::normalise_version(c.printed) == wiresock::kExpectedVersion, c.expected) << c.printed;
  }
}

// PowerShell ends a single-quoted string at any of five quote characters.
TEST(PowerShellQuote, DoublesEveryQuoteCharacter) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"plain", "'plain'"},
      {"", "''"},
      {R"(C:\it's here\x.exe)", R"('C:\it''s here\x.exe')"},
      {"O\u2018Brien", "'O\u2018\u2018Brien'"},
      {"O\u2019Brien", "'O\u2019\u2019Brien'"},
      {"a\u201Ab\u201Bc", "'a\u201A\u201Ab\u201B\u201Bc'"},
      {"'\u2019'", "'''\u2019\u2019'''"},
      // Neighbours of the quote characters, Persian text and a cut-off sequence pass unchanged.
      {"\u2017\u201C\u2014 \u0628\u0627\u0632\u06CC", "'\u2017\u201C\u2014 \u0628\u0627\u0632\u06CC'"},
      {"cut \xE2\x80", "'cut \xE2\x80'"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(wiresock::powershell_quote(in), out) << in;
  EXPECT_EQ(wiresock::version_script("C:\\O\u2019s\\x.exe"),
            "$v = (Get-Item -LiteralPath 'C:\\O\u2019\u2019s\\x.exe').VersionInfo.ProductVersion; if ($v) { $v }");
}

TEST(OutputDetail, LastNonBlankLineOfStdoutElseStderr) {
  struct Case {
    const char* out;
    const char* err;
    const char* detail;
  } cases[] = {
      {"first\nsecond\n", "ignored", "second"},
      {"one\r\ntwo\r\n\r\n  \n", "", "two"},
      {" \n\t\n", "e1\nlast error  \n", "last error"},
      {"", "", ""},
      {"", " \r\n", ""},
      {"no newline at end", "", "no newline at end"},
      {"bad \xff byte\n", "", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(wiresock::output_detail(c.out, c.err), c.detail) << c.out;
}

// Engine output goes into the log and error texts: key values never do.
TEST(OutputDetail, KeyValuesAreRedacted) {
  const std::string key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
  const std::string psk = "FpCyhws9cxwWoV4xELtfJvjJN+zQVRPISllRWgeopVE=";
  const std::string hex = "c8099ce5314fe95dc95ded7b6e1eb7ce530dabe85dab61a8b2102781d8077e69";
  struct Case {
    std::string out, err, detail;
  };
  const std::vector<Case> cases = {
      {"PrivateKey = " + key + "\n", "", "PrivateKey = [redacted]"},
      {"error: bad line 'privatekey=" + key + "'\n", "", "error: bad line 'privatekey= [redacted]"},
      {"", "  PresharedKey :" + psk + " (rejected)\r\n", "PresharedKey : [redacted]"},
      {"PrivateKey = not-even-base64 but secret\n", "", "PrivateKey = [redacted]"},
      {"peer " + key + " handshake failed\n", "", "peer [redacted] handshake failed"},
      {"keys " + key + "," + psk + "\n", "", "keys [redacted],[redacted]"},
      {"PublicKey=" + key + "\n", "", "PublicKey=[redacted]"},
      // The kernel interface's form, in hex; hex on its own; no padding; glued to a word.
      {"set private_key=" + hex + "\n", "", "set private_key= [redacted]"},
      {"preshared_key: " + hex + "\n", "", "preshared_key: [redacted]"},
      {"peer " + hex + " rejected\n", "", "peer [redacted] rejected"},
      {"id " + key.substr(0, 43) + " (no padding)\n", "", "id [redacted] (no padding)"},
      {"id " + key.substr(0, 43) + "==\n", "", "id [redacted]"},
      {"blob A" + key + "\n", "", "blob [redacted]"},
      {"key" + key + "end\n", "", "[redacted]end"},
      // Split over a line break: the part on the last line goes too.
      {"bad key " + key.substr(0, 20) + "\r\n  " + key.substr(20) + "\n", "", "[redacted]"},
      {"", "peer " + hex.substr(0, 32) + "\n" + hex.substr(32) + " failed\n", "[redacted] failed"},
      // Not keys: shorter runs, words naming a key, short words on two lines.
      {"token " + key.substr(2) + "\n", "", "token " + key.substr(2)},
      {"missing PrivateKey in [Interface]\n", "", "missing PrivateKey in [Interface]"},
      {"Handshake\nfailed\n", "", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out + "|" + c.err);
    EXPECT_EQ(wiresock::output_detail(c.out, c.err), c.detail);
    const std::string once = wiresock::redact_keys(c.out + c.err);
    EXPECT_EQ(wiresock::redact_keys(once), once);
  }
  const std::string profile = "[Interface]\nPrivateKey = " + key + "\nAddress = 10.0.0.2/32\n[Peer]\nPresharedKey=" +
                              psk + "\nEndpoint = 127.0.0.1:51820\n";
  const std::string redacted = wiresock::redact_keys(profile);
  EXPECT_EQ(redacted, "[Interface]\nPrivateKey = [redacted]\nAddress = 10.0.0.2/32\n[Peer]\nPresharedKey= [redacted]\n"
                      "Endpoint = 127.0.0.1:51820\n");
}

// The imported profile's own key values go wherever they stand, even one too short or
// too oddly written to look like a key; short values and words are not looked for.
TEST(OutputDetail, TheProfilesKnownKeysAreRedactedWhereverTheyStand) {
  const std::string conf =
      "[Interface]\nPrivateKey = Sh0rtButSecretKeyValue1234==\nAddress = 10.0.0.2/32\n[Peer]\n"
      "PublicKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\npresharedkey=abc\nPresharedKey = redacted\n";
  const auto secrets = wiresock::profile_secrets(conf);
  EXPECT_EQ(secrets, std::vector<std::string>{"Sh0rtButSecretKeyValue1234"});
  struct Case {
    std::string out, detail;
  };
  const std::vector<Case> cases = {
      {"bad key Sh0rtButSecretKeyValue1234== on line 2\n", "bad key [redacted] on line 2"},
      {"key(Sh0rtButSecretKeyValue1234)\n", "key([redacted])"},
      {"xSh0rtButSecretKeyValue1234Sh0rtButSecretKeyValue1234\n", "x[redacted][redacted]"},
      {"abc redacted [redacted]\n", "abc redacted [redacted]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(wiresock::output_detail(c.out, "", secrets), c.detail);
    const std::string once = wiresock::redact_keys(c.out, secrets);
    EXPECT_EQ(wiresock::redact_keys(once, secrets), once);
  }
}

// A key split over lines goes whole, whatever line names it: the parts on the lines
// after a rewritten "PrivateKey =" line are still digits of the same key.
TEST(OutputDetail, KeysSplitOverLinesGoWhole) {
  const std::string key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
  struct Case {
    const char* name;
    std::string text, redacted;
  };
  const Case cases[] = {
      {"named, over two lines", "error: PrivateKey = " + key.substr(0, 20) + "\n" + key.substr(20) + "\n",
       "error: PrivateKey = [redacted]\n[redacted]\n"},
      {"kernel form, over three lines",
       "private_key: " + key.substr(0, 15) + "\n" + key.substr(15, 15) + "\n" + key.substr(30) + " bad\n",
       "private_key: [redacted]\n[redacted]\n[redacted] bad\n"},
      {"named, CRLF and blanks", "PresharedKey=" + key.substr(0, 30) + " \r\n\t" + key.substr(30),
       "PresharedKey= [redacted]\n\t[redacted]"},
      {"escaped line break, as the log writes it", "detail=bad " + key.substr(0, 20) + "\\n" + key.substr(20) + " end",
       "detail=bad [redacted]\\n[redacted] end"},
      {"escaped CRLF inside JSON", R"({"e":"k )" + key.substr(0, 10) + R"(\r\n)" + key.substr(10) + R"("})",
       R"({"e":"k [redacted]\r\n[redacted]"})"},
      {"short words around a break stay", "PrivateKey missing\nline 3\n", "PrivateKey missing\nline 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = wiresock::redact_keys(c.text);
    EXPECT_EQ(once, c.redacted);
    EXPECT_EQ(wiresock::redact_keys(once), once);
    // What the connect answers and logs: the last line, without any digit of the key.
    const std::string detail = wiresock::output_detail(c.text, "");
    for (std::size_t at = 0; at + 8 <= 43; at += 4) EXPECT_EQ(detail.find(key.substr(at, 8)), std::string::npos) << detail;
  }
}

// The profile's own key values go in every form the engine may write them: without
// padding, url-safe, in hex of either case, split by a line break or an escaped one.
TEST(OutputDetail, KnownKeysGoInEveryForm) {
  const std::vector<std::string> secrets = {"Sh0rt+But/SecretKeyValue12"};
  const std::string hex = "4a1d2bb7e06eb7f49e72b7ad29ec956a5b9ed7";
  struct Case {
    const char* name;
    std::string text, redacted;
  };
  const Case cases[] = {
      {"padded", "bad Sh0rt+But/SecretKeyValue12== here", "bad [redacted] here"},
      {"url-safe", "bad Sh0rt-But_SecretKeyValue12 here", "bad [redacted] here"},
      {"hex", "key " + hex + ".", "key [redacted]."},
      {"hex in capitals", "key 4A1D2BB7E06EB7F49E72B7AD29EC956A5B9ED7.", "key [redacted]."},
      {"over two lines", "bad Sh0rt+But/Sec\n  retKeyValue12 here", "bad [redacted] here"},
      {"escaped break", "bad Sh0rt+But/Sec\\nretKeyValue12 here", "bad [redacted] here"},
      {"hex over two lines", "key " + hex.substr(0, 19) + "\r\n" + hex.substr(19), "key [redacted]"},
      {"a part alone is not the key", "bad Sh0rt+But/Sec here", "bad Sh0rt+But/Sec here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = wiresock::redact_keys(c.text, secrets);
    EXPECT_EQ(once, c.redacted);
    EXPECT_EQ(wiresock::redact_keys(once, secrets), once);
  }
}

// "+" and "/" are key digits too, wherever they stand in the key.
TEST(OutputDetail, KeysWithEveryBase64DigitAreRedacted) {
  const std::string digits = "yAnz5TF0lXXJte14tji3zlMNq0hd2rYUIgJBgB3fBmk";  // 43, neither "+" nor "/"
  auto key_with = [&](char c, std::size_t at) {
    std::string k = digits;
    k[at] = c;
    return k + "=";
  };
  const struct {
    const char* where;
    std::size_t at;
  } places[] = {{"start", 0}, {"middle", 21}, {"before the padding", 42}};
  const struct {
    const char* name;
    std::string before, after, redacted;
  } forms[] = {
      {"bare", "peer ", " handshake failed", "peer [redacted] handshake failed"},
      {"alone on its line", "", "", "[redacted]"},
      {"after PrivateKey =", "PrivateKey = ", "", "PrivateKey = [redacted]"},
      {"after PublicKey=", "PublicKey=", "", "PublicKey=[redacted]"},
  };
  for (char c : {'+', '/'}) {
    for (const auto& p : places) {
      const std::string key = key_with(c, p.at);
      for (const auto& f : forms) {
        SCOPED_TRACE(std::string(1, c) + " at the " + p.where + ", " + f.name);
        EXPECT_EQ(wiresock::output_detail(f.before + key + f.after + "\n", ""), f.redacted);
        // The line before ends in a non-digit: a run at a line's end would join a key below.
        EXPECT_EQ(wiresock::redact_keys("first line.\n" + f.before + key + f.after), "first line.\n" + f.redacted);
      }
    }
  }
  // A key of those two digits alone.
  EXPECT_EQ(wiresock::output_detail("keys " + std::string(43, '+') + "= " + std::string(43, '/') + "=", ""),
            "keys [redacted] [redacted]");
}

TEST(ExitStatus, DecimalOrHexWhenTheHighBitIsSet) {
  EXPECT_EQ(wiresock::exit_status_text(0), "exit code: 0");
  EXPECT_EQ(wiresock::exit_status_text(137), "exit code: 137");
  EXPECT_EQ(wiresock::exit_status_text(static_cast<int>(0xC0000005u)), "exit code: 0xC0000005");
  EXPECT_EQ(wiresock::exit_status_text(-1), "exit code: 0xFFFFFFFF");
}

// The runner against the stand-in console client, its knobs in a fresh state folder.
class Runner : public ::testing::Test {
 protected:
  ScopedDataDir dirs;
  TempDir state;
  void SetUp() override { set_env("VELKOR_SIM_STATE", platform::path_utf8(state.path())); }
  void TearDown() override { set_env("VELKOR_SIM_STATE", std::nullopt); }
  void knob(const std::string& name, const std::string& value) { write_text(state / name, value); }
  EngineCommand cli(std::vector<std::string> args) { return {kSim / wiresock::kCliName, std::move(args)}; }
};

TEST_F(Runner, CapturesCodeAndBothStreams) {
  knob("status.out", "Status:\n\xff\xfe not utf-8\n");
  knob("status.err", "warn\n");
  knob("status.code", "3");
  auto r = wiresock::run_engine_command(cli({"status"}), 5s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->out, "Status:\n\xff\xfe not utf-8\n");
  EXPECT_EQ(r->err, "warn\n");
}

TEST_F(Runner, TakesMegabytesOfOutputWhole) {
  knob("status.bytes", std::to_string(8 << 20));
  knob("status.err", std::string(200000, 'e'));
  auto r = wiresock::run_engine_command(cli({"status"}), 30s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.size(), 8u << 20);
  EXPECT_EQ(r->err.size(), 200000u);
  // The filler is one 1023-character word: as long as a key, so it is redacted.
  EXPECT_EQ(wiresock::output_detail(r->out, r->err), "[redacted]");
}

TEST_F(Runner, KillsACommandThatHangsAtItsTimeout) {
  knob("disconnect.hang", "1");
  auto t0 = std::chrono::steady_clock::now();
  auto r = wiresock::run_engine_command(cli({"disconnect"}), 700ms);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "موتور اتصال پاسخ نداد.");
  EXPECT_GE(took, 700ms);
  EXPECT_NE(log_of(dirs.data()).find("[WARN] tunnel.command_timeout timeout_ms=700\n"), std::string::npos);
}

TEST_F(Runner, ReportsAChildKilledBySignal) {
  for (auto [how, code] : {std::pair{"KILL", kExitKilled}, std::pair{"SEGV", kExitSegv}}) {
    SCOPED_TRACE(how);
    knob("status.out", "partial\n");
    knob("status.signal", how);
    auto r = wiresock::run_engine_command(cli({"status"}), 5s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, code);
    EXPECT_EQ(r->out, "partial\n");
  }
}

TEST_F(Runner, ChildGetsNoInputOfTheHost) {
  // A command that reads its input must see an empty one, never the host's command stream.
  auto r = wiresock::run_engine_command({test_child_program(), {"cat", "-"}}, 5s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "");
}

// The stand-in console client, told by its knobs how to end.
TEST_F(Runner, ProcessWaitForGivesTheStatusOnExitNothingAtTheLimit) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> knobs;
    std::chrono::milliseconds limit;
    std::optional<int> code;  // nothing: still running at the limit
  } cases[] = {
      {{}, 5s, 0},
      {{{"status.delay", "0.05"}, {"status.code", "7"}}, 5s, 7},
      {{{"status.signal", "TERM"}}, 5s, kExitTerminated},
      {{{"status.hang", "1"}}, 150ms, std::nullopt},
      {{{"status.hang", "1"}}, 0ms, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knobs.empty() ? "defaults" : c.knobs.back().first);
    for (const auto& e : fs::directory_iterator(state.path())) fs::remove_all(e.path());
    for (const auto& [k, v] : c.knobs) knob(k, v);
    auto p = platform::Process::start(kSim / wiresock::kCliName, {"status"});
    ASSERT_TRUE(p) << p.error();
    auto st = (*p)->wait_for(c.limit);
    ASSERT_EQ(st.has_value(), c.code.has_value());
    if (st) {
      EXPECT_EQ(st->code, *c.code);
      EXPECT_EQ((*p)->wait_for(0ms)->code, *c.code);  // asked again: the same answer
    } else {
      (*p)->kill();
      EXPECT_EQ((*p)->wait().code, kExitKilled);
    }
  }
}

TEST_F(Runner, ProgramThatCannotStart) {
  const fs::path not_executable = state / "not-executable.exe";
#ifdef _WIN32
  const std::string missing = platform::win::error_text(ERROR_FILE_NOT_FOUND);
  // The system's text names the file where it has a place for it ("%1 is not a valid…").
  std::string not_a_program = platform::win::error_text(ERROR_BAD_EXE_FORMAT);
  ASSERT_NE(not_a_program.find("%1"), std::string::npos);
  not_a_program.replace(not_a_program.find("%1"), 2, platform::path_utf8(not_executable));
#else
  const std::string missing = "No such file or directory", not_a_program = "Permission denied";
#endif
  auto r = wiresock::run_engine_command({state / "missing.exe", {"status"}}, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "اجرای موتور اتصال ناموفق بود: " + missing);
  write_text(not_executable, "not a program\n");
  r = wiresock::run_engine_command({not_executable, {}}, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "اجرای موتور اتصال ناموفق بود: " + not_a_program);
}

// engine_status through the real host, the stand-ins on its search path.
class EngineStatusE2E : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path state = tmp / "sim-state";
  Headless start(std::vector<fs::path> prefix) {
    fs::create_directories(state);
    return Headless({.data_dir = tmp / "data",
                     .env = {"VELKOR_SIM_STATE=" + platform::path_utf8(state), "VELKOR_WIRESOCK_URL=http://127.0.0.1:9/setup.exe"},
                     .path_prefix = std::move(prefix)});
  }
  void knob(const std::string& name, const std::string& value) { write_text(state / name, value); }
  void clear_knobs() {
    for (const auto& e : fs::directory_iterator(state)) fs::remove_all(e.path());
  }
  std::vector<json> calls() { return read_sim_calls(state); }
};

TEST_F(EngineStatusE2E, ReportsEachProbeCase) {
  // A console client in a folder whose name holds blanks and an apostrophe.
  fs::path odd = tmp / "Program Files" / "it's here";
  fs::create_directories(odd);
  for (const char* f : {"wiresock-connect-cli.exe", "powershell.exe", "sc.exe"}) place_sim_tool(f, odd);
  // The client's path as a JSON string (Windows paths hold backslashes).
  const std::string cli = json(platform::path_utf8(odd / "wiresock-connect-cli.exe")).dump();
  Headless h = start({odd});

  struct Case {
    std::vector<std::pair<std::string, std::string>> knobs;
    std::string expected;
  } cases[] = {
      {{}, R"({"installed":true,"path":)" + cli + R"(,"version":"3.4.8.1","serviceRunning":true})"},
      {{{"engine.version", "v3.4.8.1-beta"}}, R"({"installed":true,"path":)" + cli + R"(,"version":"v3.4.8.1-beta","serviceRunning":true})"},
      {{{"engine.version", "3.4.8.10"}}, R"({"installed":false,"path":)" + cli + R"(,"version":"3.4.8.10","serviceRunning":true})"},
      {{{"service.state", "STOPPED"}}, R"({"installed":false,"path":)" + cli + R"(,"version":"3.4.8.1","serviceRunning":false})"},
      {{{"service.state", "missing"}}, R"({"installed":false,"path":)" + cli + R"(,"version":"3.4.8.1","serviceRunning":false})"},
      {{{"service.code", "1"}}, R"({"installed":false,"path":)" + cli + R"(,"version":"3.4.8.1","serviceRunning":false})"},
      {{{"version.code", "1"}}, R"({"installed":false,"path":)" + cli + R"(,"version":"unknown","serviceRunning":true})"},
      {{{"engine.version", ""}}, R"({"installed":false,"path":)" + cli + R"(,"version":"unknown","serviceRunning":true})"},
      {{{"version.signal", "SEGV"}}, R"({"installed":false,"path":)" + cli + R"(,"version":"unknown","serviceRunning":true})"},
      {{{"version.out", "\xff""3.4.8.1\n"}}, R"({"installed":false,"path":)" + cli + R"(,"version":"\ufffd3.4.8.1","serviceRunning":true})"},
  };
  for (const auto& c : cases) {
    clear_knobs();
    for (const auto& [k, v] : c.knobs) knob(k, v);
    json r = h.call("engine_status");
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r["ok"], json::parse(c.expected)) << (c.knobs.empty() ? "defaults" : c.knobs[0].first);
  }
  clear_knobs();
  EXPECT_EQ(h.call("bootstrap")["ok"]["engine_installed"], true);
  knob("service.state", "STOPPED");
  EXPECT_EQ(h.call("bootstrap")["ok"]["engine_installed"], false);
  // The version query named the file as it is, apostrophe doubled only inside the script.
  auto log = calls();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0][0], "powershell.exe");
  EXPECT_NE(log[0][4].get<std::string>().find("it''s here"), std::string::npos);
  EXPECT_EQ(h.close_and_wait(), 0);
}

// Engine output written to the log passes through the redaction first.
TEST_F(EngineStatusE2E, EngineOutputIsLoggedWithoutKeys) {
  fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  place_sim_tool("wiresock-connect-cli.exe", bin);
  Headless h = start({bin});
  const std::string key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
  knob("disconnect.out", "[Interface]\nPrivateKey = " + key + "\n");
  knob("delete.err", "cannot delete profile holding " + key + "\n");
  knob("delete.out", "");
  knob("delete.code", "1");
  EXPECT_EQ(h.call("disconnect")["ok"], "disconnected");
  EXPECT_EQ(h.close_and_wait(), 0);
  const std::string log = log_of(tmp / "data");
  EXPECT_EQ(log.find(key), std::string::npos) << log;
  EXPECT_NE(log.find(R"(tunnel.engine.disconnect status="exit code: 0" detail="PrivateKey = [redacted]")"), std::string::npos)
      << log;
  EXPECT_NE(log.find(R"(detail="cannot delete profile holding [redacted]")"), std::string::npos) << log;
  EXPECT_EQ(h.stderr_text().find(key), std::string::npos);
}

TEST_F(EngineStatusE2E, MissingClientStartsNoHelper) {
  Headless h = start({});
  json r = h.call("engine_status");
  EXPECT_EQ(r["ok"], json::parse(R"({"installed":false,"path":null,"version":"not installed","serviceRunning":false})"));
  EXPECT_EQ(h.call("bootstrap")["ok"]["engine_installed"], false);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(h.close_and_wait(), 0);
}

TEST_F(EngineStatusE2E, MissingHelpersCountAsFailedQueries) {
  fs::path only_cli = tmp / "only-cli";
  fs::create_directories(only_cli);
  place_sim_tool("wiresock-connect-cli.exe", only_cli);
#ifdef _WIN32
  std::vector<fs::path> search = {only_cli};
#else
  std::vector<fs::path> search = {only_cli, "/usr/bin", "/bin"};
#endif
  Headless h({.data_dir = tmp / "data",
              .env = {"VELKOR_SIM_STATE=" + platform::path_utf8(state)},
              .path_prefix = std::move(search),
              .inherit_path = false});
  json r = h.call("engine_status");
  EXPECT_EQ(r["ok"]["version"], "unknown");
  EXPECT_EQ(r["ok"]["serviceRunning"], false);
  EXPECT_EQ(r["ok"]["installed"], false);
  EXPECT_EQ(h.call("bootstrap")["ok"]["engine_installed"], false);
  EXPECT_EQ(h.close_and_wait(), 0);
}

}  // namespace
}  // namespace velkor::testing
