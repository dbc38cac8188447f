#pragma once
// The tunnel state query and the one tunnel reset.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/events.h"
#include "common/guarded.h"
#include "tunnel/state.h"

namespace velkor::tunnel {

// The status words rule on the status command's output (stdout, LF, stderr).
TunnelState state_from_status_output(std::string_view out, std::string_view err);

// Disconnected while no tunnel is recorded (no engine call); otherwise the engine's
// "status" judged by the status words, error when the engine cannot answer.
TunnelState query_tunnel_state(Guarded<TunnelRecord>& record);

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

// Starts a new generation and returns it.
std::uint64_t next_generation(Guarded<ConnectSlot>& slot);
bool generation_current(Guarded<ConnectSlot>& slot, std::uint64_t generation);

// Sends "tunnel-state" with the state's text.
void emit_tunnel_state(EventSink& events, TunnelState state);

}  // namespace velkor::tunnel
