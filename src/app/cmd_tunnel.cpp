#include "app/commands.h"
#include "app/tunnel_ops.h"

// Placeholder until the engine and tunnel land: no tunnel is ever recorded here.
namespace velkor::app {

tunnel::TunnelState current_tunnel_state(Context& ctx) {
  auto since = ctx.state.tunnel.lock()->since;
  return since ? tunnel::TunnelState::error : tunnel::TunnelState::disconnected;
}

bool engine_ready(Context&) { return false; }

void release_server(Context& ctx, std::int64_t server_id) {
  if (ctx.state.tunnel.copy().server_id != server_id) return;
  *ctx.state.tunnel.lock() = {};
  ctx.events.emit("tunnel-state", "disconnected");
  ctx.tray.set_tray_status(false);
}

void tray_disconnect(Context& ctx) {
  *ctx.state.tunnel.lock() = {};
  ctx.events.emit("tunnel-state", "disconnected");
  ctx.tray.set_tray_status(false);
}

void reset_tunnel(Context& ctx) { *ctx.state.tunnel.lock() = {}; }

void tray_quit(Context& ctx) { reset_tunnel(ctx); }

void register_tunnel_commands(Dispatcher&) {}

}  // namespace velkor::app
