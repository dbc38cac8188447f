#pragma once
// The games the launchers on this machine installed: Steam's libraries, Epic's manifests
// and the Xbox app's .GamingRoot folders. Each file is read with a parser for its own
// format; a library on a missing drive, a damaged file or an unreadable folder is
// skipped with a note and never ends the look.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/game_places.h"

namespace velkor::library {

struct LibraryRoots {
  std::vector<std::filesystem::path> steam;           // Steam's own folders (steamapps inside)
  std::vector<std::filesystem::path> epic_manifests;  // folders of Epic's *.item files
  std::vector<std::filesystem::path> drives;          // roots that may hold a .GamingRoot
};

// Steam's folder from the registry (the user's SteamPath, then the machine's
// InstallPath) and below the home folder (~/.steam/steam, ~/.local/share/Steam, the
// Flatpak's); Epic's manifests below ProgramData; every drive for the Xbox app. Each
// folder once.
LibraryRoots library_roots(const platform::Registry& registry, const platform::GamePlaces& places);

struct InstalledGame {
  std::string source;  // "steam", "epic" or "xbox"
  std::string name;    // as the launcher names it
  std::filesystem::path folder;
  std::filesystem::path launch;  // the program the launcher starts, where it names one (Epic)
};

struct LibraryScan {
  std::vector<InstalledGame> games;
  std::vector<std::string> notes;  // what was skipped and why, for the log
  bool complete = true;            // false when the deadline cut the look short
};

using Deadline = std::chrono::steady_clock::time_point;

// The launchers' own records only; the game folders are not walked here.
LibraryScan find_installed(const LibraryRoots& roots, Deadline deadline);

// Steam's appmanifest folders: the library itself first, then those libraryfolders.vdf
// names (both its current form with "path" entries and the older bare one).
std::vector<std::filesystem::path> steam_libraries(const std::filesystem::path& steam_root,
                                                   std::vector<std::string>& notes);

// The folders a .GamingRoot file names, relative to its drive's root: "RGBX", a
// 32-bit count, then that many NUL-terminated UTF-16LE paths. Nothing when damaged.
std::optional<std::vector<std::string>> parse_gaming_root(std::string_view bytes);

}  // namespace velkor::library
