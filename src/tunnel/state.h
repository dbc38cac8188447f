#pragma once
// The in-memory record of this program's tunnel and the connect-process slot.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/process.h"

namespace velkor::tunnel {

enum class TunnelState { disconnected, connecting, connected, error };

// "disconnected", ... as sent to the page.
const char* state_json(TunnelState s);
// "Disconnected", ... as written in log fields.
const char* state_log(TunnelState s);

struct TunnelRecord {
  std::optional<std::uint64_t> since;
  std::optional<std::int64_t> server_id;
  std::optional<std::string> endpoint_host;
};

// The engine's running connect process; stays until the next reset takes it out.
struct ConnectSlot {
  std::unique_ptr<platform::Process> process;
};

}  // namespace velkor::tunnel
