#pragma once
// The tunnel's states, the in-memory record of this program's tunnel, and the state query.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/events.h"
#include "common/guarded.h"

namespace velkor::tunnel {

enum class TunnelState { disconnected, connecting, connected, error };

// "disconnected", ... as sent to the page.
const char* state_json(TunnelState s);
// "Disconnected", ... as written in log fields.
const char* state_log(TunnelState s);

// What a connect was asked for: the server and the two lists the profile routes.
struct ConnectRequest {
  std::int64_t server_id = 0;
  std::string apps;
  std::string domains;
};

struct TunnelRecord {
  std::optional<std::uint64_t> since;
  std::optional<std::int64_t> server_id;
  std::optional<std::string> endpoint_host;
};

// The status words rule on the status command's output (stdout, LF, stderr).
TunnelState state_from_status_output(std::string_view out, std::string_view err);

// Disconnected while no tunnel is recorded (no engine call); otherwise the engine's
// "status" judged by the status words, error when the engine cannot answer.
TunnelState query_tunnel_state(Guarded<TunnelRecord>& record);

// The engine's "status" judged by the status words, whatever is recorded; error when
// the engine is missing or cannot answer.
TunnelState ask_engine_state();

// Sends "tunnel-state" with the state's text.
void emit_tunnel_state(EventSink& events, TunnelState state);


}  // namespace velkor::tunnel
