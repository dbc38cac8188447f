#pragma once
// The programs running on this machine now: one look, no handles kept.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace velkor::platform {

struct RunningProgram {
  unsigned long pid = 0;
  // The image's file name ("cs2.exe", "dota2"), as the system names the program.
  std::string name;
  // Its full path where the system tells it (another user's process may not): empty then.
  std::filesystem::path path;
};

// Every process this user may see. Windows: a process snapshot, the path asked of each
// process with the least access that answers it. Linux: /proc, the name from the
// executable's link, else from the first argument. Processes that end during the look
// are skipped; only a look that could not start at all fails.
Result<std::vector<RunningProgram>> running_programs();

}  // namespace velkor::platform
