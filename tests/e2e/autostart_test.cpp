// Starting with the system through velkor-headless: the entry follows the preference,
// is written again when the program moved, and a refused entry leaves the preference.
#include <gtest/gtest.h>

#include "app/autostart.h"
#include "platform/autostart.h"
#include "support/env.h"
#include "support/headless_client.h"
#include "support/temp_dir.h"

namespace velkor::testing {
namespace {
namespace fs = std::filesystem;

// The test reads the entry where the core under test writes it: on Linux the headless
// client's own configuration folder, on Windows the user's Run key (removed at the end).
class AutostartE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    old_config_ = platform::environment_variable("XDG_CONFIG_HOME");
    set_env("XDG_CONFIG_HOME", platform::path_utf8(config()));
    (void)platform::remove_autostart(app::kAutostartName);
  }
  void TearDown() override {
    (void)platform::remove_autostart(app::kAutostartName);
    set_env("XDG_CONFIG_HOME", old_config_);
  }
  fs::path config() const { return tmp_.path() / "home" / ".config"; }
  HeadlessOptions options() const { return {.data_dir = tmp_.path() / "data", .env = {}, .path_prefix = {}}; }
  static std::string window_entry() {
    // In the system's own separators, as the program names itself.
    auto window = kHeadlessProgram.parent_path() / ("velkor" + kHeadlessProgram.extension().string());
    window.make_preferred();
    return platform::autostart_command(window, {app::kBackgroundArg}).value();
  }
  static json set(Headless& h, bool on) { return h.call("set_preferences", {{"startAtLogin", on}}); }

  TempDir tmp_;
  std::optional<std::string> old_config_;
};

TEST_F(AutostartE2E, EntryFollowsThePreferenceAndAMovedProgram) {
  {
    Headless h(options());
    EXPECT_FALSE(platform::read_autostart(app::kAutostartName));  // off by default: nothing written
    ASSERT_EQ(set(h, true)["ok"]["startAtLogin"], true);
    EXPECT_EQ(platform::read_autostart(app::kAutostartName), window_entry());
    ASSERT_EQ(set(h, false)["ok"]["startAtLogin"], false);
    EXPECT_FALSE(platform::read_autostart(app::kAutostartName));
    ASSERT_TRUE(set(h, true).contains("ok"));
    EXPECT_EQ(h.close_and_wait(), 0);
  }
  // The program moved since the entry was written: the next start writes it again.
  ASSERT_TRUE(platform::set_autostart(app::kAutostartName, platform::path_from_utf8("/old/place/velkor"),
                                      {app::kBackgroundArg}));
  Headless again(options());
  EXPECT_EQ(again.call("get_preferences")["ok"]["startAtLogin"], true);
  EXPECT_EQ(platform::read_autostart(app::kAutostartName), window_entry());
  EXPECT_EQ(again.close_and_wait(), 0);
}

#ifndef _WIN32
TEST_F(AutostartE2E, EntryThatCannotBeWrittenLeavesThePreference) {
  // A file where the autostart folder belongs.
  fs::create_directories(config());
  write_text(config() / "autostart", "not a folder");
  Headless h(options());
  json r = set(h, true);
  ASSERT_TRUE(r.contains("err")) << r.dump();
  EXPECT_EQ(r["err"].get<std::string>().rfind("تنظیم اجرا هنگام ورود به سیستم ناموفق بود: ", 0), 0u) << r.dump();
  EXPECT_EQ(h.call("get_preferences")["ok"]["startAtLogin"], false);
  EXPECT_FALSE(fs::exists(tmp_.path() / "data" / "preferences.json"));
  EXPECT_EQ(h.close_and_wait(), 0);
}
#endif

}  // namespace
}  // namespace velkor::testing
