#include "store/data_folder.h"

#include <mutex>
#include <optional>

#include "platform/files.h"
#include "platform/paths.h"

namespace velkor::store {
namespace fs = std::filesystem;

namespace {
std::mutex g_override_mutex;
std::optional<fs::path> g_override;
}  // namespace

void set_data_folder_override(fs::path dir) {
  std::lock_guard g(g_override_mutex);
  if (dir.empty()) g_override.reset();
  else g_override = std::move(dir);
}

fs::path data_folder() {
  {
    std::lock_guard g(g_override_mutex);
    if (g_override) {
      platform::create_private_folders(*g_override);
      return *g_override;
    }
  }
  if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) {
    fs::path candidate = exe->parent_path() / "Velkor-Data";
    // Whoever can write beside the program could plant files or links in it.
    if (platform::create_private_folders(candidate) && platform::is_private_folder(candidate) &&
        platform::probe_writable(candidate))
      return candidate;
  }
  fs::path base = platform::roaming_data_folder().value_or(platform::temp_folder());
  fs::path dir = base / "Velkor";
  platform::create_private_folders(dir);
  return dir;
}

}  // namespace velkor::store
