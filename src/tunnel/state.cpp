#include "tunnel/state.h"

#include <string>

#include "common/text.h"
#include "wiresock/engine.h"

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

TunnelState state_from_status_output(std::string_view out, std::string_view err) {
  std::string all = text::utf8_lossy(out);
  all += '\n';
  all += text::utf8_lossy(err);
  std::string words;
  for (char c : all) {
    if (c >= 'A' && c <= 'Z') words += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) words += c;
  }
  auto has = [&](const char* w) { return words.find(w) != std::string::npos; };
  // The negative words contain the positive ones, so they are tried first.
  if (has("notconnected") || has("disconnected") || has("disconnecting")) return TunnelState::disconnected;
  if (has("connecting") || has("establishing")) return TunnelState::connecting;
  if (has("connected")) return TunnelState::connected;
  return TunnelState::error;
}

TunnelState query_tunnel_state(Guarded<TunnelRecord>& record) {
  if (!record.lock()->since) return TunnelState::disconnected;
  return ask_engine_state();
}

TunnelState ask_engine_state() {
  auto cli = wiresock::locate_engine();
  if (!cli) return TunnelState::error;
  auto r = wiresock::run_engine_command({*cli, {"status"}}, wiresock::kStatusTimeout);
  if (!r || r->exit_code != 0) return TunnelState::error;
  return state_from_status_output(r->out, r->err);
}

void emit_tunnel_state(EventSink& events, TunnelState state) { events.emit("tunnel-state", state_json(state)); }

}  // namespace velkor::tunnel
