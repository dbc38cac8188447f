#include "app/tunnel_ops.h"

#include "app/autostart.h"
#include "store/settings.h"
#include "tunnel/reset.h"
#include "wiresock/engine.h"

namespace velkor::app {

tunnel::TunnelState current_tunnel_state(Context& ctx) { return tunnel::query_tunnel_state(ctx.state.tunnel); }

bool engine_ready(Context& ctx) { return ctx.state.engine_probe.take().installed; }

void reset_tunnel(Context& ctx) { tunnel::disconnect_tunnel(ctx.state.tunnel, ctx.state.connect_process); }

void release_server(Context& ctx, std::int64_t server_id) {
  // Read as session_info does; only the recorded server id decides, not the engine's state.
  tunnel::query_tunnel_state(ctx.state.tunnel);
  if (ctx.state.tunnel.copy().server_id != server_id) return;
  reset_tunnel(ctx);
  tunnel::emit_tunnel_state(ctx.events, tunnel::TunnelState::disconnected);
  ctx.tray.set_tray_status(false);
}

void tray_disconnect(Context& ctx) {
  reset_tunnel(ctx);
  tunnel::emit_tunnel_state(ctx.events, tunnel::TunnelState::disconnected);
  ctx.tray.set_tray_status(false);
}

void tray_quit(Context& ctx) { reset_tunnel(ctx); }

void spawn_tray_connect(Context& ctx) {
  asio::co_spawn(ctx.runtime.pool(), tray_connect(ctx), [](std::exception_ptr e) {
    if (e) log_unexpected("tray_connect", e);
  });
}

bool take_close_notice(Context& ctx) {
  auto s = ctx.state.settings.lock();
  if (!s->launch_minimized_hint) return false;
  s->launch_minimized_hint = false;
  store::save_settings(*s);
  return true;
}

Task<void> reset_left_tunnel(Context& ctx) {
  auto& slot = ctx.state.connect_process;
  const std::uint64_t gen = slot.lock()->generation;
  if (!co_await tunnel::take_turn(slot, gen)) co_return;
  tunnel::HeldTurn turn{slot};
  co_await ctx.runtime.blocking([&] { tunnel::reset_left_tunnel(ctx.state.tunnel, slot); });
}

}  // namespace velkor::app
