// installed_games through velkor-headless, on the fixture machine.
#include <gtest/gtest.h>

#include <set>

#include "library/fixture.h"
#include "support/headless_client.h"

namespace velkor {
namespace {
using namespace library::fixture;

TEST(InstalledGamesCommand, AnswersCatalogueMatchesAndEveryFoundGame) {
  Machine m;
  testing::Headless core({m.dir / "data", "http://127.0.0.1:9", {"VELKOR_TEST_GAME_PLACES=" + m.places().dump()}});
  auto r = core.call("installed_games");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const json& a = r["ok"];
  EXPECT_EQ(a["complete"], true);
  std::set<std::int64_t> ids;
  for (const auto& g : a["installed"]) {
    ids.insert(g["id"].get<std::int64_t>());
    EXPECT_TRUE(std::filesystem::exists(platform::path_from_utf8(g["path"].get<std::string>()))) << g.dump();
  }
  // Counter-Strike 2, Dota 2 and Rocket League by their own programs.
  EXPECT_EQ(ids, (std::set<std::int64_t>{2, 4, 11}));
  ASSERT_EQ(a["found"].size(), 5u) << a.dump();
  bool mine = false;
  for (const auto& g : a["found"])
    if (g["name"] == "بازی من") {
      mine = true;
      EXPECT_EQ(g["source"], "steam");
      EXPECT_EQ(g["exe"], "بازی من.exe");
    }
  EXPECT_TRUE(mine) << a.dump();
}

}  // namespace
}  // namespace velkor
