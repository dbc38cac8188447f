#pragma once
// Which of the chosen programs already run: their open connections were made before the
// tunnel and stay on the direct path until the program is started again.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.h"

namespace velkor::library {

struct RunningChoice {
  std::string name;  // as the chosen list spells it
  // Every full path seen running under that name (one game may run from two folders).
  std::vector<std::filesystem::path> paths;
};

// The chosen list is the connect's "a.exe, b.exe" text; an entry with folders counts by its
// file name. Names compare without regard to ASCII case (Windows image names do not
// keep it reliably). In the order of the chosen list, each name once.
std::vector<RunningChoice> running_choices(std::string_view chosen,
                                           const std::vector<platform::RunningProgram>& running);

}  // namespace velkor::library
