#pragma once
// After a connect: asks the engine at an interval whether the tunnel is still up and,
// when it dropped, brings it back through the same connect or reports it down.
#include <cstdint>

#include "runtime/runtime.h"
#include "tunnel/controller.h"

namespace velkor::tunnel {

inline constexpr int kReconnectTries = 6;

// Runs until the generation ends (any stop, a new connect) or the tunnel is given up.
Task<void> watch_tunnel(ConnectEnv env, ConnectRequest request, std::uint64_t generation);

}  // namespace velkor::tunnel
