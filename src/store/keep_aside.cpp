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

}  // namespace velkor::store
