#include "library/running.h"

#include <algorithm>

#include "common/text.h"

namespace velkor::library {

namespace {
std::string file_name_of(const std::string& entry) {
  // Either separator: the list is written for Windows, read on both systems.
  auto cut = entry.find_last_of("/\\");
  return cut == std::string::npos ? entry : entry.substr(cut + 1);
}
}  // namespace

std::vector<RunningChoice> running_choices(std::string_view chosen,
                                           const std::vector<platform::RunningProgram>& running) {
  std::vector<RunningChoice> out;
  for (const auto& entry : text::split_list(chosen)) {
    std::string name = file_name_of(entry);
    if (name.empty()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const RunningChoice& c) { return text::iequals_ascii(c.name, name); }))
      continue;
    RunningChoice found{name, {}};
    bool seen = false;
    for (const auto& p : running) {
      if (!text::iequals_ascii(p.name, name)) continue;
      seen = true;
      if (!p.path.empty() && std::find(found.paths.begin(), found.paths.end(), p.path) == found.paths.end())
        found.paths.push_back(p.path);
    }
    if (seen) out.push_back(std::move(found));
  }
  return out;
}

}  // namespace velkor::library
