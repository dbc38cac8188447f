#include "app/commands.h"
#include "app/connect_env.h"
#include "app/engine_setup.h"
#include "tunnel/controller.h"
#include "wiresock/install.h"

namespace velkor::app {

namespace {

Task<Reply> connect(Context& ctx, Args args) {
  tunnel::ConnectEnv env = connect_env(ctx);
  tunnel::ConnectRequest req{args.integer("serverId"), args.text("gameApps"), args.text("routeDomains")};
  auto r = co_await tunnel::connect(env, std::move(req));
  if (!r) co_return Reply::failure(r.error());
  co_return Reply::success(*r);
}

}  // namespace

tunnel::ConnectEnv connect_env(Context& ctx) {
  return {ctx.state.dev_configs,
          ctx.state.tunnel,
          ctx.state.connect_process,
          ctx.events,
          ctx.tray,
          ctx.runtime,
          [&ctx]() { return wiresock::ensure_engine(ctx.events, ctx.runtime, setup_options(ctx.config)); },
          {ctx.config.connect_wait, ctx.config.connect_poll},
          [&ctx] { return ctx.state.preferences.copy().auto_reconnect; },
          {ctx.config.watch_interval, ctx.config.reconnect_backoff},
          [&ctx] { return tunnel::ProfileOptions{ctx.state.preferences.copy().ipv6_through_tunnel}; }};
}

void register_connect_commands(Dispatcher& d) {
  d.add({"connect",
         {{"serverId", ArgType::int64}, {"gameApps", ArgType::text}, {"routeDomains", ArgType::text}},
         {},
         connect});
}

}  // namespace velkor::app
