// The kill switch's rules: which programs each tunnel state blocks (a table), and the
// rules this program holds in a firewall that records every call.
#include <gtest/gtest.h>

#include <map>

#include "killswitch/plan.h"
#include "killswitch/rules.h"
#include "support/temp_dir.h"

namespace velkor::killswitch {
namespace {
namespace fs = std::filesystem;

TEST(KillSwitchPlan, StatesPreferenceAndKnownPaths) {
  const fs::path game = "C:/Games/Shooter/shooter.exe";
  const fs::path other = "D:/SteamLibrary/steamapps/common/Other/other.exe";
  const std::vector<Program> both = {{"shooter.exe", {game}}, {"other.exe", {other}}};
  const std::vector<Program> one_unknown = {{"shooter.exe", {game}}, {"launcher.exe", {}}};
  // The same file under two spellings, and a name chosen twice.
  const std::vector<Program> repeats = {{"shooter.exe", {game, "c:/games/SHOOTER/Shooter.EXE"}},
                                        {"shooter.exe", {game}},
                                        {"launcher.exe", {}},
                                        {"launcher.exe", {}}};
  struct Row {
    const char* name;
    Phase phase;
    bool on;
    std::vector<Program> chosen;
    std::vector<fs::path> block;
    std::vector<std::string> not_covered;
  };
  const Row rows[] = {
      {"off while connecting", Phase::connecting, false, both, {}, {}},
      {"off after a drop", Phase::lost, false, one_unknown, {}, {}},
      {"on while connecting", Phase::connecting, true, both, {game, other}, {}},
      {"on after a drop or a failed connect", Phase::lost, true, both, {game, other}, {}},
      {"on and up", Phase::connected, true, both, {}, {}},
      {"on and stopped by the user", Phase::stopped, true, one_unknown, {}, {}},
      {"a program without a path", Phase::connecting, true, one_unknown, {game}, {"launcher.exe"}},
      {"nothing chosen", Phase::lost, true, {}, {}, {}},
      {"repeats once", Phase::connecting, true, repeats, {game}, {"launcher.exe"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto plan = plan_rules(row.phase, row.on, row.chosen);
    EXPECT_EQ(plan.block, row.block);
    EXPECT_EQ(plan.not_covered, row.not_covered);
  }
}

// Records every call as a real firewall would take it; refuses the paths it is told to.
class RecordingFirewall final : public platform::Firewall {
 public:
  std::vector<std::string> calls;
  std::map<std::string, std::string> rules;
  std::vector<std::string> refuse;
  Result<void> block(const std::string& name, const fs::path& program) override {
    calls.push_back("block " + platform::path_utf8(program));
    if (std::find(refuse.begin(), refuse.end(), platform::path_utf8(program)) != refuse.end())
      return fail("Access is denied.");
    rules[name] = platform::path_utf8(program);
    return {};
  }
  Result<void> remove(const std::string& name) override {
    calls.push_back("remove " + name.substr(name.find(": ") + 2));
    rules.erase(name);
    return {};
  }
};

TEST(KillSwitchRules, HoldsExactlyThePlanAndTheMarkerSaysWhat) {
  testing::TempDir dir;
  const fs::path marker = dir / "killswitch.json";
  RecordingFirewall fw;
  Rules rules(fw, marker);
  const fs::path a = "C:/Games/A/a.exe", b = "C:/Games/B/b.exe";

  auto applied = rules.apply({{a, b}, {}});
  EXPECT_EQ(applied.blocked, (std::vector<fs::path>{a, b}));
  EXPECT_EQ(fw.rules.size(), 2u);
  EXPECT_TRUE(fs::exists(marker));
  // The same plan again changes nothing in the firewall.
  (void)rules.apply({{a, b}, {}});
  EXPECT_EQ(fw.calls, (std::vector<std::string>{"block C:/Games/A/a.exe", "block C:/Games/B/b.exe"}));
  // A smaller plan removes only what left it.
  (void)rules.apply({{b}, {}});
  EXPECT_EQ(fw.calls.back(), "remove c:/games/a/a.exe");
  EXPECT_EQ(fw.rules.size(), 1u);
  // Up: nothing blocked, the marker gone with the last rule.
  (void)rules.apply({});
  EXPECT_TRUE(fw.rules.empty());
  EXPECT_FALSE(fs::exists(marker));

  // A refused rule is reported, and a crash now would still clear it at the next start.
  fw.refuse = {platform::path_utf8(b)};
  applied = rules.apply({{a, b}, {}});
  EXPECT_EQ(applied.blocked, (std::vector<fs::path>{a}));
  ASSERT_EQ(applied.failures.size(), 1u);
  EXPECT_EQ(applied.failures[0], "C:/Games/B/b.exe: Access is denied.");
  RecordingFirewall next_start;
  next_start.rules = fw.rules;
  Rules again(next_start, marker);
  ASSERT_TRUE(again.clear());
  EXPECT_TRUE(next_start.rules.empty());
  EXPECT_EQ(next_start.calls, (std::vector<std::string>{"remove c:/games/a/a.exe", "remove c:/games/b/b.exe"}));
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace velkor::killswitch
