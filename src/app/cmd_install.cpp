#include "app/commands.h"
#include "app/engine_setup.h"
#include "log/log.h"
#include "wiresock/engine.h"
#include "wiresock/install.h"

namespace velkor::app {

namespace {

Task<Reply> install_engine(Context& ctx, Args) {
  logging::info("engine.install.start");
  auto r = co_await wiresock::ensure_engine(ctx.events, ctx.runtime, setup_options(ctx.config));
  if (!r) {
    logging::error("engine.install.failure", r.error());
    co_return Reply::failure(r.error());
  }
  auto st = co_await ctx.runtime.blocking([] { return wiresock::probe_engine(); });
  logging::info("engine.install.success", wiresock::engine_status_fields(st));
  co_return Reply::success(wiresock::engine_status_json(st));
}

Task<Reply> repair_engine(Context& ctx, Args) {
  logging::info("engine.repair.command_start");
  logging::info("engine.repair.start", std::string("expected=") + wiresock::kExpectedVersion);
  auto r = co_await wiresock::run_engine_setup(ctx.events, ctx.runtime, setup_options(ctx.config));
  if (!r) {
    logging::error("engine.repair.failure", r.error());
    co_return Reply::failure(r.error());
  }
  auto st = co_await ctx.runtime.blocking([] { return wiresock::probe_engine(); });
  logging::info("engine.repair.success", wiresock::engine_status_fields(st));
  co_return Reply::success(wiresock::engine_status_json(st));
}

}  // namespace

void register_install_commands(Dispatcher& d) {
  d.add({"install_engine", {}, {}, install_engine});
  d.add({"repair_engine", {}, {}, repair_engine});
}

}  // namespace velkor::app
