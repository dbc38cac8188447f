#pragma once
// The programs inside installed game folders: which catalogue games are installed (by
// their program's file name) and which program a found game most likely starts.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "library/installed.h"

namespace velkor::library {

// A catalogue game as the matching needs it: its id and its own program names (not the
// launchers it shares with others, which are no sign that this game is installed).
struct KnownGame {
  std::int64_t id = 0;
  std::vector<std::string> programs;
};

struct InstalledMatch {
  std::int64_t id = 0;
  std::filesystem::path program;  // the file found, full path
  std::size_t game = 0;           // index into the scan's games
};

struct FoundProgram {
  std::size_t game = 0;           // index into the scan's games
  std::filesystem::path program;  // the likely program; empty when none was seen
};

struct ProgramScan {
  std::vector<InstalledMatch> matches;  // one per catalogue game at most, in catalogue order
  std::vector<FoundProgram> found;      // one per installed game
  bool complete = true;
};

// Walks each installed game's folder to a depth of 5 and at most 20000 entries (a game
// folder is large; its programs sit near the top), names compared without ASCII case.
// The likely program: the launcher's own (Epic names it), else the ".exe" nearest the
// top that is no installer, crash reporter or redistributable, the largest among equals.
ProgramScan find_programs(const LibraryScan& scan, const std::vector<KnownGame>& known, Deadline deadline);

}  // namespace velkor::library
