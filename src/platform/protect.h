#pragma once
// Per-user data protection: only the same user can unprotect what was protected.
#include <optional>
#include <string>
#include <string_view>

namespace velkor::platform {

std::optional<std::string> protect(std::string_view plain);
std::optional<std::string> unprotect(std::string_view sealed);

}  // namespace velkor::platform
