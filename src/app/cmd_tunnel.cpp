#include "app/commands.h"
#include "app/resume.h"
#include "app/tunnel_ops.h"
#include "log/log.h"
#include "tunnel/reset.h"

namespace velkor::app {

namespace {
// A stop sent before a connect leaves that connect alone, even when a slow command
// ahead of it in its lane lets the connect begin first.
Reply disconnect(Context& ctx, const Args& a) {
  logging::info("disconnect.start");
  const bool stopped = stop_tunnel(ctx, a.at_dispatch().get<std::uint64_t>());
  auto state = current_tunnel_state(ctx);
  if (!stopped) return Reply::success(tunnel::state_json(state));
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
// Before an update installs: keep notes the tunnel that is up for the restart to bring back;
// false drops the note (the install did not happen).
Reply resume_after_update(Context& ctx, const Args& a) {
  if (!*a.opt_bool("keep")) {
    drop_resume_note();
    return Reply::success(json{{"kept", false}});
  }
  auto noted = note_resume(ctx);
  if (!noted) {
    logging::warn("update.resume_note_failure", noted.error());
    return Reply::failure("ذخیرهٔ وضعیت اتصال برای پس از به‌روزرسانی ممکن نشد.");
  }
  return Reply::success(json{{"kept", *noted}});
}
}  // namespace

void register_tunnel_commands(Dispatcher& d) {
  d.add({"disconnect", {}, disconnect, {}, false, Lane::engine, [](Context& ctx) { return json(stop_mark(ctx)); }});
  d.add({"tunnel_status", {}, tunnel_status, {}});
  d.add({"session_info", {}, session_info, {}});
  d.add({"resume_after_update", {{"keep", ArgType::boolean}}, resume_after_update, {}, false, Lane::state});
}

}  // namespace velkor::app
