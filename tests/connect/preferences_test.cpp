// set_preferences changes only the keys it is given: each switch turned in turn leaves
// every other one as it was, in the answer, in get_preferences and at the next start.
#include <gtest/gtest.h>

#include "app/autostart.h"
#include "platform/autostart.h"
#include "support/env.h"
#include "support/headless_client.h"
#include "support/temp_dir.h"

namespace velkor::testing {
namespace {

// The start-at-login switch writes the autostart entry: on Linux into this test's own
// configuration folder, on Windows into the user's Run key (removed at the end).
class Preferences : public ::testing::Test {
 protected:
  void SetUp() override {
    old_config_ = platform::environment_variable("XDG_CONFIG_HOME");
    set_env("XDG_CONFIG_HOME", platform::path_utf8(tmp_.path() / "home" / ".config"));
    (void)platform::remove_autostart(app::kAutostartName);
  }
  void TearDown() override {
    (void)platform::remove_autostart(app::kAutostartName);
    set_env("XDG_CONFIG_HOME", old_config_);
  }
  HeadlessOptions options() const { return {.data_dir = tmp_.path() / "data", .env = {}, .path_prefix = {}}; }

  TempDir tmp_;
  std::optional<std::string> old_config_;
};

TEST_F(Preferences, OneKeyChangesOnlyThatKey) {
  json want = {{"autoReconnect", true},
               {"ipv6ThroughTunnel", true},
               {"failover", false},
               {"startAtLogin", false},
               {"connectOnStart", false},
               {"killSwitch", false},
               {"notifications", true}};
  // Each switch away from its default in turn, one back again, then two at once.
  const json steps[] = {
      {{"failover", true}},
      {{"autoReconnect", false}},
      {{"connectOnStart", true}},
      {{"ipv6ThroughTunnel", false}},
      {{"startAtLogin", true}},
      {{"killSwitch", true}},
      {{"notifications", false}},
      {{"failover", false}},
      {{"autoReconnect", true}, {"startAtLogin", false}},
      {{"killSwitch", false}, {"notifications", true}},
  };
  {
    Headless h(options());
    for (const auto& step : steps) {
      SCOPED_TRACE(step.dump());
      for (const auto& [key, value] : step.items()) want[key] = value;
      EXPECT_EQ(h.call("set_preferences", step).value("ok", json()), want);
      EXPECT_EQ(h.call("get_preferences")["ok"], want);
    }
    EXPECT_EQ(h.close_and_wait(), 0);
  }
  Headless again(options());
  EXPECT_EQ(again.call("get_preferences")["ok"], want);
  EXPECT_EQ(again.close_and_wait(), 0);
}

}  // namespace
}  // namespace velkor::testing
