#include "app/commands.h"
#include "app/connect_env.h"
#include "app/engine_setup.h"
#include "app/failover.h"
#include "tunnel/controller.h"
#include "wiresock/install.h"

namespace velkor::app {

namespace {

Task<std::optional<std::int64_t>> best_other_server(Context& ctx, std::int64_t failed,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    std::function<bool()> still_wanted) {
  auto ranked = co_await fallback_servers(ctx.state.failover_prober, ctx.state.dev_configs.copy(), failed, deadline,
                                          std::move(still_wanted));
  if (ranked.empty()) co_return std::nullopt;
  co_return ranked.front();
}

// "connected" (or "disconnected" for a cancelled connect); after a failover the server
// that is up, the one that failed and why, so that the page can follow the tunnel.
Task<Reply> connect(Context& ctx, Args args) {
  tunnel::ConnectEnv env = connect_env(ctx);
  tunnel::ConnectRequest req{args.integer("serverId"), args.text("gameApps"), args.text("routeDomains")};
  std::optional<tunnel::FailoverReport> moved;
  auto r = co_await tunnel::connect(env, req, &moved);
  if (!r) co_return Reply::failure(r.error());
  if (!moved) co_return Reply::success(*r);
  co_return Reply::success(json{{"state", *r},
                                {"serverId", moved->server_id},
                                {"failedServerId", moved->failed_server_id},
                                {"failure", moved->failure}});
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
          {ctx.config.connect_wait, ctx.config.connect_poll, ctx.config.failover_pick},
          [&ctx] { return ctx.state.preferences.copy().auto_reconnect; },
          {ctx.config.watch_interval, ctx.config.reconnect_backoff},
          [&ctx] { return tunnel::ProfileOptions{ctx.state.preferences.copy().ipv6_through_tunnel}; },
          [&ctx] { return ctx.state.preferences.copy().failover; },
          [&ctx](std::int64_t failed, std::chrono::steady_clock::time_point deadline, std::function<bool()> wanted) {
            return best_other_server(ctx, failed, deadline, std::move(wanted));
          }};
}

void register_connect_commands(Dispatcher& d) {
  d.add({"connect",
         {{"serverId", ArgType::int64}, {"gameApps", ArgType::text}, {"routeDomains", ArgType::text}},
         {},
         connect});
}

}  // namespace velkor::app
