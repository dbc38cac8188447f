#pragma once
// Where things are: the program itself and the user's folders.
#include <filesystem>
#include <optional>

namespace velkor::platform {

// Full path of the running executable, when the system can tell.
std::optional<std::filesystem::path> executable_path();
// The user's roaming application-data folder (on Linux $XDG_DATA_HOME or ~/.local/share).
std::optional<std::filesystem::path> roaming_data_folder();
// The user's own configuration folder (on Linux $XDG_CONFIG_HOME or ~/.config).
std::optional<std::filesystem::path> user_config_folder();
// The system's temporary folder.
std::filesystem::path temp_folder();

}  // namespace velkor::platform
