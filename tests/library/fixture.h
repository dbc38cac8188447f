#pragma once
// A machine with games installed by three launchers: two Steam libraries (one under a
// Persian, spaced path), a library on a drive that is gone, damaged records, an Epic
// manifest and an Xbox game root.
#include <map>
#include <optional>
#include <string>

#include "common/json.h"
#include "library/installed.h"
#include "support/temp_dir.h"

namespace velkor::library::fixture {
namespace fs = std::filesystem;
using testing::TempDir;

inline void put(const fs::path& p, const std::string& text = "MZ") {
  fs::create_directories(p.parent_path());
  testing::write_text(p, text);
}

inline std::string acf(const std::string& name, const std::string& dir) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"1\"\n\t\"name\"\t\t\"" + name + "\"\n\t\"installdir\"\t\t\"" + dir + "\"\n}\n";
}

inline std::string vdf_path(const fs::path& p) {
  std::string s = platform::path_utf8(p), out;
  for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

inline std::string gaming_root(const std::string& folder_ascii) {
  std::string b = "RGBX";
  b += std::string("\x01\x00\x00\x00", 4);
  for (char c : folder_ascii) b += std::string{c, '\0'};
  b += std::string(2, '\0');
  return b;
}

class StandInRegistry final : public platform::Registry {
 public:
  std::map<std::string, std::string> values;
  std::optional<std::string> text(std::string_view key, std::string_view value) const override {
    auto it = values.find(std::string(key) + "|" + std::string(value));
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

struct Machine {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path steam = home / ".local" / "share" / "Steam";
  fs::path second = dir.path() / platform::path_from_utf8("کتابخانهٔ بازی ها");
  fs::path program_data = dir / "ProgramData";
  fs::path drive = dir / "driveE";
  fs::path epic_game = dir / "Epic Games" / "rocketleague";

  Machine() {
    put(steam / "steamapps" / "libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + vdf_path(steam) + "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
            vdf_path(second) + "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"570\"\t\t\"1\"\n\t\t}\n\t}\n\t\"2\"\n\t{\n\t\t\"path\"\t\t\"" +
            vdf_path(dir / "unplugged" / "SteamLibrary") + "\"\n\t}\n}\n");
    put(steam / "steamapps" / "appmanifest_730.acf", acf("Counter-Strike 2", "Counter-Strike Global Offensive"));
    put(steam / "steamapps" / "common" / "Counter-Strike Global Offensive" / "game" / "bin" / "win64" / "cs2.exe");
    put(steam / "steamapps" / "appmanifest_999.acf", "\"AppState\"\n{\n\t\"name\" \"Half");
    put(steam / "steamapps" / "appmanifest_555.acf", acf("Uninstalled", "Gone Game"));
    put(second / "steamapps" / "appmanifest_570.acf", acf("Dota 2", "dota 2 beta"));
    put(second / "steamapps" / "common" / "dota 2 beta" / "game" / "bin" / "win64" / "dota2.exe");
    put(second / "steamapps" / "appmanifest_42.acf", acf("بازی من", "بازی من"));
    for (const char* f : {"unins000.exe", "UnityCrashHandler64.exe", "بازی من.exe", "data/tool.exe"})
      put(second / "steamapps" / "common" / platform::path_from_utf8("بازی من") / platform::path_from_utf8(f));

    const fs::path manifests = program_data / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests";
    put(manifests / "ABC.item", json{{"DisplayName", "Rocket League"},
                                    {"InstallLocation", platform::path_utf8(epic_game)},
                                    {"LaunchExecutable", "Binaries/Win64/RocketLeague.exe"}}
                                   .dump());
    put(manifests / "DEF.item", "{ damaged");
    put(epic_game / "Binaries" / "Win64" / "RocketLeague.exe");

    put(drive / ".GamingRoot", gaming_root("XboxGames"));
    put(drive / "XboxGames" / "Forza Horizon 5" / "Content" / "ForzaHorizon5.exe");
  }

  // The same machine as velkor-headless's VELKOR_TEST_GAME_PLACES record.
  json places() const {
    return json{{"home", platform::path_utf8(home)},
                {"programData", platform::path_utf8(program_data)},
                {"drives", json::array({platform::path_utf8(drive)})},
                {"registry", {{"HKCU\\Software\\Valve\\Steam|SteamPath", platform::path_utf8(steam) + "/"}}}};
  }

  LibraryRoots roots() const {
    StandInRegistry reg;
    // Steam keeps its own path with "/" and a final separator: the same folder as below the home.
    reg.values["HKCU\\Software\\Valve\\Steam|SteamPath"] = platform::path_utf8(steam) + "/";
    return library_roots(reg, {home, program_data, {drive}});
  }
};

}  // namespace velkor::library::fixture
