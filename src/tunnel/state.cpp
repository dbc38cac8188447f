#include "tunnel/state.h"

namespace velkor::tunnel {

const char* state_json(TunnelState s) {
  switch (s) {
    case TunnelState::disconnected: return "disconnected";
    case TunnelState::connecting: return "connecting";
    case TunnelState::connected: return "connected";
    case TunnelState::error: return "error";
  }
  return "error";
}

const char* state_log(TunnelState s) {
  switch (s) {
    case TunnelState::disconnected: return "Disconnected";
    case TunnelState::connecting: return "Connecting";
    case TunnelState::connected: return "Connected";
    case TunnelState::error: return "Error";
  }
  return "Error";
}

}  // namespace velkor::tunnel
