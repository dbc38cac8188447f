// The setup's own rules: download address, digest comparison, event payload, script quoting.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>

#include "app/engine_setup.h"
#include "support/engine_sim.h"
#include "support/env.h"
#include "wiresock/install.h"

namespace velkor::wiresock {
namespace {

TEST(SetupRules, DownloadAddressOverride) {
  struct Row {
    const char* name;
    const char* value;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"unset", nullptr, kDownloadAddress},
      {"set, used unchanged", " http://127.0.0.1:8/x ", " http://127.0.0.1:8/x "},
      {"empty", "", ""},
      {"not UTF-8", "http://127.0.0.1/\xff", kDownloadAddress},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(download_address(r.value), r.expected);
  }
  EXPECT_EQ(std::string(kDownloadAddress),
            "https://wiresock.net/_api/download-release.php?product=wiresock-secure-connect&platform=windows_x64&"
            "version=3.4.8.1");
}

TEST(SetupRules, DigestComparison) {
  const std::string lower = "064e775d362abba7f37ab6bdc8eef71727a407b480ea9fab082b7bf88eb33e27";
  std::string upper = lower;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(digest_matches(lower, kInstallerSha256));
  EXPECT_TRUE(digest_matches(lower, upper));
  EXPECT_FALSE(digest_matches(lower, lower.substr(0, 63)));
  EXPECT_FALSE(digest_matches(lower + "0", lower));
  EXPECT_FALSE(digest_matches(lower, ""));
  std::string flipped = lower;
  flipped[10] = flipped[10] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(digest_matches(flipped, lower));
}

TEST(SetupRules, ProgressPayload) {
  struct Row {
    float progress;
    std::string json_text;
  };
  const std::vector<Row> rows = {
      {0.0f, R"({"stage":"downloading","progress":0.0,"message":"m"})"},
      {0.01f, R"({"stage":"downloading","progress":0.01,"message":"m"})"},
      {0.37f, R"({"stage":"downloading","progress":0.37,"message":"m"})"},
      {1.0f, R"({"stage":"downloading","progress":1.0,"message":"m"})"},
      {std::numeric_limits<float>::quiet_NaN(), R"({"stage":"downloading","progress":null,"message":"m"})"},
      {std::numeric_limits<float>::infinity(), R"({"stage":"downloading","progress":null,"message":"m"})"},
  };
  for (const auto& r : rows) EXPECT_EQ(dump_compact(setup_progress_json({"downloading", r.progress, "m"})), r.json_text);
}

TEST(SetupRules, InstallerScriptQuotesThePath) {
  EXPECT_EQ(installer_script(std::filesystem::path(u8"/data/it's O\u2019Brien/wiresock-setup.exe")),
            "$p = Start-Process -FilePath '/data/it''s O\u2019\u2019Brien/wiresock-setup.exe' -ArgumentList "
            "'/quiet','/norestart' -Verb RunAs -Wait -PassThru; exit $p.ExitCode");
}

// What the product runs with when no test knob is set: the tests shorten all of these,
// so only this pins them.
TEST(SetupRules, ProductDefaults) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  for (const char* knob : {"VELKOR_TEST_DOWNLOAD_STALL_MS", "VELKOR_TEST_DOWNLOAD_MAX_BYTES"})
    testing::set_env(knob, std::nullopt);
  const app::Config config{};
  for (const auto& [name, limits] : {std::pair{"download defaults", platform::DownloadLimits{}},
                                     std::pair{"setup options", SetupOptions{}.download_limits},
                                     std::pair{"this run's setup", app::setup_options(config).download_limits}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(limits.max_bytes, 512ull * 1024 * 1024);
    EXPECT_EQ(limits.stall, seconds(30));
  }
  EXPECT_EQ(app::setup_options(config).expected_sha256, kInstallerSha256);
  EXPECT_EQ(config.watch_interval, seconds(5));
  EXPECT_EQ(config.reconnect_backoff,
            (std::vector<milliseconds>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(30)}));
}

// The installer runs only while its path names the file that was checked: another file
// put there meanwhile is refused with the step's message, and nothing is started.
TEST(SetupRules, InstallerRunsOnlyWhileItsPathNamesTheCheckedFile) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const fs::path tools = dir / "tools", state = dir / "state", installer = dir / "wiresock-setup.exe";
#ifdef _WIN32
  testing::place_sim_tool("powershell.exe", tools);
#else
  testing::place_sim_tool("powershell", tools);
#endif
  const auto path_before = platform::environment_variable("PATH");
  testing::set_env("PATH", testing::search_path_with(tools, path_before.value_or("")));
  testing::set_env("VELKOR_SIM_STATE", platform::path_utf8(state));
  struct Restore {
    std::optional<std::string> path;
    ~Restore() {
      testing::set_env("PATH", path);
      testing::set_env("VELKOR_SIM_STATE", std::nullopt);
    }
  } restore{path_before};

  // The installer notes which bytes ran (on Windows the stand-in runs as the installer
  // whatever the file holds, and the held file cannot be swapped or rewritten).
  const std::string checked = "echo checked >> \"$VELKOR_SIM_STATE/ran.txt\"\n";
  const std::string other = "echo other >> \"$VELKOR_SIM_STATE/ran.txt\"\n";
  const std::string expected = [&] {
    testing::write_text(installer, checked);
    return *platform::sha256_file_hex(installer);
  }();
  enum class Change { none, replaced, rewritten };
  for (Change change : {Change::none, Change::replaced, Change::rewritten}) {
    SCOPED_TRACE(static_cast<int>(change));
    fs::remove_all(state);
    std::error_code ec;
    fs::remove(installer, ec);
    testing::write_text(installer, checked);
    auto held = platform::HeldFile::open(installer);
    ASSERT_TRUE(held) << held.error();
    if (change != Change::none) {
      // Another file put at the path, or the same file rewritten in place.
      if (change == Change::replaced && !fs::remove(installer, ec)) {
        std::cout << "skipped: a held file cannot be replaced here\n";  // Windows keeps it in place
        continue;
      }
      std::ofstream out(installer, std::ios::binary | std::ios::trunc);
      if (!out) {
        std::cout << "skipped: a held file cannot be rewritten here\n";
        continue;
      }
      out << other;
    }
    auto ran = run_checked_installer(*held, installer, expected);
    const auto calls = testing::read_sim_calls(state);
    if (change == Change::rewritten) {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error(), "فایل نصب پس از بررسی امنیتی تغییر کرد. نصب لغو شد.");
      EXPECT_TRUE(calls.empty()) << dump_compact(json(calls));
    } else {
      EXPECT_TRUE(ran) << ran.error();
      EXPECT_EQ(calls.size(), 1u);
#ifndef _WIN32
      EXPECT_EQ(testing::read_text(state / "ran.txt"), "checked\n");  // the checked bytes, from a copy
#endif
    }
    // The copy and its folder are gone.
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_NE(e.path().filename().string().rfind("run-", 0), 0u) << e.path();
  }
}

}  // namespace
}  // namespace velkor::wiresock
