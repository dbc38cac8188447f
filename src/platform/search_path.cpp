#include "platform/process.h"

namespace velkor::platform {

std::vector<std::string> split_search_path(std::string_view value, bool windows_rules) {
  std::vector<std::string> out;
  const char sep = windows_rules ? ';' : ':';
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(sep, start);
    if (end == std::string_view::npos) end = value.size();
    std::string entry(value.substr(start, end - start));
    if (windows_rules) std::erase(entry, '"');
    // An empty entry would mean the working folder, where anyone may have left a program.
    if (!entry.empty()) out.push_back(std::move(entry));
    start = end + 1;
  }
  return out;
}

}  // namespace velkor::platform
