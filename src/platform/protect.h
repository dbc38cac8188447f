#pragma once
// Per-user data protection: only the same user can unprotect what was protected.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::platform {

// No sealed value is shorter: anything shorter was never sealed.
inline constexpr std::size_t kMinSealedBytes = 40;

std::optional<std::string> protect(std::string_view plain);
std::optional<std::string> unprotect(std::string_view sealed);

}  // namespace velkor::platform
