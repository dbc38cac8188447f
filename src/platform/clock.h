#pragma once
#include <cstdint>

namespace velkor::platform {

// Milliseconds since 1970-01-01 UTC by the system clock; 0 before 1970.
std::uint64_t now_unix_ms();

}  // namespace velkor::platform
