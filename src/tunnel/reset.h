#pragma once
// The one tunnel reset.
#include <chrono>
#include <cstdint>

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

// The user's stop, sent when `seen` was the latest connect's generation (latest_connect):
// the reset above, unless a connect began after the stop was sent. That connect is newer
// than the stop and resets the tunnel itself, so then nothing is done and false returned.
bool stop_tunnel(Guarded<TunnelRecord>& record, Guarded<ConnectSlot>& slot, std::uint64_t seen,
                 const ResetTimings& timings = {});

// The mark that this program's tunnel may be up, in the data folder: set before the
// engine's connect process starts, cleared by the reset. A host that ended without its
// reset (killed outright) leaves it for the next start.
void mark_tunnel(std::int64_t server_id);

// At start: a tunnel that a run ended without its reset left up is reset, once, with its
// state as the engine tells it logged. Nothing without the mark, or with a tunnel this
// run already recorded. Only a left mark is acted on, so a tunnel the user brought up
// with the engine outside this program is never taken down.
void reset_left_tunnel(Guarded<TunnelRecord>& record, Guarded<ConnectSlot>& slot);

}  // namespace velkor::tunnel
