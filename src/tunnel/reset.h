#pragma once
// The one tunnel reset.
#include <chrono>

#include "common/guarded.h"
#include "tunnel/slot.h"
#include "tunnel/state.h"

namespace velkor::tunnel {

struct ResetTimings {
  std::chrono::milliseconds disconnect_timeout{8000};
  std::chrono::milliseconds delete_timeout{8000};
  int grace_polls = 15;
  std::chrono::milliseconds grace_interval{100};
};

// Every stop of the tunnel ends its generation; the resets a connect makes itself
// (before it starts, after its own failure) belong to the generation it runs in.
enum class ResetScope { ends_generation, within_connect };

// Engine "disconnect" and "delete velkor" (only logged), stop of the connect process
// (grace polls, then kill), record cleared. Never fails.
void disconnect_tunnel(Guarded<TunnelRecord>& record, Guarded<ConnectSlot>& slot,
                       const ResetTimings& timings = {}, ResetScope scope = ResetScope::ends_generation);

}  // namespace velkor::tunnel
