#pragma once
// Where game launchers keep what they installed: the registry (Windows) and the folders
// they are found under. Read-only; nothing here walks the game folders themselves.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::platform {

// Read access to string values of the Windows registry. `key` is a full path with its
// hive first ("HKCU\\Software\\Valve\\Steam", "HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam");
// HKLM is read from the 64-bit view. The value in UTF-8; nothing when the key, the
// value or a string type is missing (REG_SZ and REG_EXPAND_SZ count, the latter expanded).
class Registry {
 public:
  virtual ~Registry() = default;
  virtual std::optional<std::string> text(std::string_view key, std::string_view value) const = 0;
};

// This machine's registry; on Linux one that holds nothing.
const Registry& system_registry();

struct GamePlaces {
  // The user's home folder (Linux launchers live below it).
  std::optional<std::filesystem::path> home;
  // Windows' %ProgramData%, where Epic keeps its manifests.
  std::optional<std::filesystem::path> program_data;
  // The roots of the drives a .GamingRoot may sit on ("C:\\", "D:\\"): fixed and
  // removable drives only, so that a disconnected network drive never stalls the look.
  std::vector<std::filesystem::path> drives;
};

GamePlaces game_places();

}  // namespace velkor::platform
