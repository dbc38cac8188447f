#include "app/tunnel_ops.h"

#include "log/log.h"
#include "app/autostart.h"
#include "store/settings.h"
#include "tunnel/reset.h"
#include "wiresock/engine.h"

namespace velkor::app {

tunnel::TunnelState current_tunnel_state(Context& ctx) { return tunnel::query_tunnel_state(ctx.state.tunnel); }

bool engine_ready(Context& ctx) { return ctx.state.engine_probe.take().installed; }

void reset_tunnel(Context& ctx) {
  tunnel::disconnect_tunnel(ctx.state.tunnel, ctx.state.connect_process);
  // Every caller stops on purpose (the user, sign-out, a deleted server, quit): no block stays.
  if (ctx.state.kill_switch) ctx.state.kill_switch->stopped();
}

void release_server(Context& ctx, std::int64_t server_id) {
  // Read as session_info does; only the recorded server id decides, not the engine's state.
  tunnel::query_tunnel_state(ctx.state.tunnel);
  if (ctx.state.tunnel.copy().server_id != server_id) return;
  reset_tunnel(ctx);
  tunnel::emit_tunnel_state(ctx.events, tunnel::TunnelState::disconnected);
  ctx.tray.set_tray_status(false);
}

std::uint64_t stop_mark(Context& ctx) { return tunnel::latest_connect(ctx.state.connect_process); }

bool stop_tunnel(Context& ctx, std::uint64_t mark) {
  if (tunnel::stop_tunnel(ctx.state.tunnel, ctx.state.connect_process, mark)) {
    // A stop the user asked for: no block stays.
    if (ctx.state.kill_switch) ctx.state.kill_switch->stopped();
    return true;
  }
  logging::info("disconnect.overtaken", "reason=newer_connect");
  return false;
}

std::function<void()> tray_disconnect_job(Context& ctx) {
  return [&ctx, mark = stop_mark(ctx)] {
    if (!stop_tunnel(ctx, mark)) return;
    tunnel::emit_tunnel_state(ctx.events, tunnel::TunnelState::disconnected);
    ctx.tray.set_tray_status(false);
  };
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
