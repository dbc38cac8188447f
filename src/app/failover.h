#pragma once
// Where a failed connect goes next: the other stored servers, best first.
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "dev/config.h"
#include "pinger/prober.h"
#include "runtime/runtime.h"

namespace velkor::app {

// The stored servers other than `failed`, each probed with two echoes, all at once,
// ranked as the server list ranks them; those that have not answered by the deadline
// (their name lookups included) are left out. Nothing as soon as still_wanted turns false.
Task<std::vector<std::int64_t>> fallback_servers(pinger::Prober& prober, std::vector<dev::DevConfig> configs,
                                                 std::int64_t failed, std::chrono::steady_clock::time_point deadline,
                                                 std::function<bool()> still_wanted);

}  // namespace velkor::app
