#include "app/commands.h"
#include "app/tunnel_ops.h"
#include "log/log.h"
#include "tunnel/reset.h"

namespace velkor::app {

namespace {
Reply disconnect(Context& ctx, const Args&) {
  logging::info("disconnect.start");
  reset_tunnel(ctx);
  auto state = current_tunnel_state(ctx);
  logging::info("disconnect.success", std::string("state=") + tunnel::state_log(state));
  tunnel::emit_tunnel_state(ctx.events, state);
  ctx.tray.set_tray_status(false);
  return Reply::success(tunnel::state_json(state));
}

Reply tunnel_status(Context& ctx, const Args&) { return Reply::success(tunnel::state_json(current_tunnel_state(ctx))); }

Reply session_info(Context& ctx, const Args&) {
  auto state = current_tunnel_state(ctx);
  auto rec = ctx.state.tunnel.copy();
  json j = json::object();
  j["state"] = tunnel::state_json(state);
  j["since"] = rec.since ? json(*rec.since) : json(nullptr);
  j["server_id"] = rec.server_id ? json(*rec.server_id) : json(nullptr);
  j["endpoint_host"] = rec.endpoint_host ? json(*rec.endpoint_host) : json(nullptr);
  return Reply::success(std::move(j));
}
}  // namespace

void register_tunnel_commands(Dispatcher& d) {
  d.add({"disconnect", {}, disconnect, {}});
  d.add({"tunnel_status", {}, tunnel_status, {}});
  d.add({"session_info", {}, session_info, {}});
}

}  // namespace velkor::app
