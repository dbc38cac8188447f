#pragma once
// Where a failed connect goes next: the other stored servers, best first.
#include <cstdint>
#include <vector>

#include "dev/config.h"
#include "platform/resolver.h"

namespace velkor::app {

// Blocking: the stored servers other than `failed`, each probed with two echoes at
// once, ranked as the server list ranks them; those that do not answer are left out.
std::vector<std::int64_t> fallback_servers(const std::vector<dev::DevConfig>& configs, std::int64_t failed,
                                           const platform::Resolver& resolver = platform::system_resolver());

}  // namespace velkor::app
