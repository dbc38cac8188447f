#pragma once
#include <filesystem>

namespace velkor::store {

// The folder of every file the program writes, resolved anew at each use:
// "Velkor-Data" beside the executable when it is this user's own, private and
// writable, else "Velkor" under the user's roaming data folder (or the temporary folder).
std::filesystem::path data_folder();

// Replaces the resolution with a fixed folder (the headless host's --data-dir, or
// the folder a host has locked); an empty path restores the resolution.
void set_data_folder_override(std::filesystem::path dir);

}  // namespace velkor::store
