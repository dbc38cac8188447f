#pragma once
// Where things are: the program itself and the user's folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::platform {

#ifdef _WIN32
inline constexpr bool kIsWindows = true;
#else
inline constexpr bool kIsWindows = false;
#endif

// Full path of the running executable, when the system can tell.
std::optional<std::filesystem::path> executable_path();
// The user's home folder (USERPROFILE on Windows, HOME on Linux), when the system can tell.
std::optional<std::filesystem::path> home_folder();
// How a text written for someone else names the home folder: "%USERPROFILE%" on Windows,
// "~" elsewhere.
inline constexpr const char* kHomeMark = kIsWindows ? "%USERPROFILE%" : "~";
// The user's roaming application-data folder (on Linux $XDG_DATA_HOME or ~/.local/share).
std::optional<std::filesystem::path> roaming_data_folder();
// The user's own configuration folder (on Linux $XDG_CONFIG_HOME or ~/.config).
std::optional<std::filesystem::path> user_config_folder();
// The system's temporary folder.
std::filesystem::path temp_folder();

// An environment variable's value in UTF-8, nothing when unset (Windows is asked
// in UTF-16: its narrow copy is in the ANSI code page).
std::optional<std::string> environment_variable(const char* name);
// The program's arguments in UTF-8, argv[0] first (on Windows read again from the
// UTF-16 command line, for the same reason).
std::vector<std::string> program_arguments(int argc, char** argv);

// UTF-8 text to a path and back, never through the ANSI code page.
inline std::filesystem::path path_from_utf8(std::string_view s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}
inline std::string path_utf8(const std::filesystem::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace velkor::platform
