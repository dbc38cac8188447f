// What the files of every system share.
#include "platform/files.h"

namespace velkor::platform {
namespace fs = std::filesystem;

// Temporary files of atomic saves are "NAME.tmp-…"; one left by a crash is removed.
void remove_save_leftovers(const fs::path& dir) {
  // Compared in the system's own spelling of names: no conversion that could fail.
  static const fs::path::string_type kMark = fs::path(".tmp-").native();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const fs::path::string_type name = e.path().filename().native();
    auto mark = name.find(kMark);
    if (mark == fs::path::string_type::npos || mark == 0) continue;
    if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
    fs::remove(e.path(), ec);
  }
}

fs::path replaced_program_path(const fs::path& target) {
  fs::path old = target;
  old += ".old";
  return old;
}

}  // namespace velkor::platform
