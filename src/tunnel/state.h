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

// The engine's running connect process (it stays until the next reset takes it out),
// the tunnel's generation and the connect turn.
struct ConnectSlot {
  std::unique_ptr<platform::Process> process;
  // Bumped by every stop of the tunnel and by every new connect. A connect, and the
  // watch after it, acts only while the generation it began in is still current, so a
  // stop that comes in between is never overtaken by a late "connected".
  std::uint64_t generation = 0;
  // One connect (or reconnect try) works on the engine at a time; later ones wait.
  bool busy = false;
};

}  // namespace velkor::tunnel
