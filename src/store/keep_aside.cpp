#include "store/keep_aside.h"

#include <string>
#include <system_error>

#include "platform/clock.h"

namespace velkor::store {

void keep_aside(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return;
  auto target = file;
  target += ".corrupt-" + std::to_string(platform::now_unix_ms());
  std::filesystem::rename(file, target, ec);
}

void keep_aside_refused(const std::filesystem::path& file) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(file, ec);
  if (ec || !std::filesystem::exists(st) || std::filesystem::is_symlink(st)) return;
  keep_aside(file);
}

}  // namespace velkor::store
