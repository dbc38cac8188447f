// The installed-games look over the fixture machine (library/fixture.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "library/fixture.h"
#include "library/programs.h"

namespace velkor::library {
namespace {
namespace fs = std::filesystem;
using namespace fixture;

std::vector<std::string> names(const LibraryScan& scan) {
  std::vector<std::string> out;
  for (const auto& g : scan.games) out.push_back(g.source + ":" + g.name);
  std::sort(out.begin(), out.end());
  return out;
}

bool has_note(const LibraryScan& scan, const std::string& part) {
  return std::any_of(scan.notes.begin(), scan.notes.end(),
                     [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

const auto kLater = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(30); };

TEST(InstalledGames, FindsEveryLaunchersGamesOnceAndSkipsWhatIsDamagedOrGone) {
  Machine m;
  auto roots = m.roots();
  EXPECT_EQ(roots.steam.size(), 1u);
  auto scan = find_installed(roots, kLater());
  EXPECT_TRUE(scan.complete);
  EXPECT_EQ(names(scan), (std::vector<std::string>{"epic:Rocket League", "steam:Counter-Strike 2", "steam:Dota 2",
                                                   "steam:بازی من", "xbox:Forza Horizon 5"}));
  EXPECT_TRUE(has_note(scan, "appmanifest_999.acf")) << "the damaged manifest is named";
  EXPECT_TRUE(has_note(scan, "unplugged")) << "the library on the missing drive is named";
  EXPECT_TRUE(has_note(scan, "DEF.item"));

  auto programs = find_programs(scan, {{2, {"cs2.exe", "cs2"}}, {4, {"DOTA2.EXE"}}, {11, {"RocketLeague.exe"}}, {99, {"absent.exe"}}},
                                kLater());
  EXPECT_TRUE(programs.complete);
  std::map<std::int64_t, std::string> matched;
  for (const auto& p : programs.matches) matched[p.id] = platform::path_utf8(p.program.filename());
  EXPECT_EQ(matched, (std::map<std::int64_t, std::string>{{2, "cs2.exe"}, {4, "dota2.exe"}, {11, "RocketLeague.exe"}}));

  std::map<std::string, std::string> likely;
  for (const auto& f : programs.found) likely[scan.games[f.game].name] = platform::path_utf8(f.program.filename());
  EXPECT_EQ(likely["بازی من"], "بازی من.exe") << "the uninstaller and crash handler are never the game";
  EXPECT_EQ(likely["Rocket League"], "RocketLeague.exe");
  EXPECT_EQ(likely["Forza Horizon 5"], "ForzaHorizon5.exe");
}

TEST(InstalledGames, APassedDeadlineAnswersWhatItHasAsIncomplete) {
  Machine m;
  auto scan = find_installed(m.roots(), std::chrono::steady_clock::now());
  EXPECT_FALSE(scan.complete);
  EXPECT_TRUE(scan.games.empty());
  auto full = find_installed(m.roots(), kLater());
  EXPECT_FALSE(find_programs(full, {{2, {"cs2.exe"}}}, std::chrono::steady_clock::now()).complete);
}

TEST(InstalledGames, SteamFolderFromTheRegistryOrTheHomeOnce) {
  TempDir dir;
  const fs::path home = dir / "home", steam = home / ".local" / "share" / "Steam", other = dir / "Program Files" / "Steam";
  fs::create_directories(steam);
  fs::create_directories(other);
  if (testing::symlinks_work()) {
    fs::create_directories(home / ".steam");
    fs::create_directory_symlink(steam, home / ".steam" / "steam");
  }
  StandInRegistry reg;
  reg.values["HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam|InstallPath"] = platform::path_utf8(other);
  reg.values["HKLM\\SOFTWARE\\Valve\\Steam|InstallPath"] = platform::path_utf8(other) + "/";
  auto roots = library_roots(reg, {home, dir / "PD", {}});
  EXPECT_EQ(roots.steam, (std::vector<fs::path>{other, fs::canonical(steam)}));
  EXPECT_EQ(roots.epic_manifests,
            (std::vector<fs::path>{dir / "PD" / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests"}));
}

TEST(InstalledGames, GamingRootRecords) {
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<std::vector<std::string>> want;
  };
  std::string two = "RGBX" + std::string("\x02\x00\x00\x00", 4);
  for (char c : std::string("Games")) two += std::string{c, '\0'};
  two += std::string(2, '\0');
  two += std::string("\xA9\x06\x27\x06\x00\x00", 6);  // two Persian letters
  const Row rows[] = {
      {"one folder", gaming_root("XboxGames"), std::vector<std::string>{"XboxGames"}},
      {"two folders, one not ASCII", two, std::vector<std::string>{"Games", "\xDA\xA9\xD8\xA7"}},
      {"another magic", "XXXX" + gaming_root("XboxGames").substr(4), std::nullopt},
      {"too short", "RGBX", std::nullopt},
      {"no folder", "RGBX" + std::string("\x01\x00\x00\x00", 4), std::nullopt},
      {"a folder that climbs out", gaming_root("..\\Windows"), std::nullopt},
      {"a lone surrogate", "RGBX" + std::string("\x01\x00\x00\x00\x00\xD8\x41\x00\x00\x00", 10),
       std::vector<std::string>{"\xEF\xBF\xBD" "A"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_gaming_root(row.bytes), row.want);
  }
}

}  // namespace
}  // namespace velkor::library
