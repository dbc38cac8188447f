#include "app/commands.h"
#include "app/engine_setup.h"
#include "log/log.h"
#include "platform/paths.h"
#include "wiresock/engine.h"
#include "wiresock/install.h"

namespace velkor::app {

namespace {

// Every setup command answers alike: the failure as the setup said it, or the engine's
// state as probed afterwards; `key` is the log key's stem ("<key>.failure" / ".success").
Task<Reply> setup_answer(Context& ctx, Result<std::string> r, std::string key) {
  if (!r) {
    logging::error(key + ".failure", r.error());
    co_return Reply::failure(r.error());
  }
  auto st = co_await ctx.runtime.blocking([] { return wiresock::probe_engine(); });
  logging::info(key + ".success", wiresock::engine_status_fields(st));
  co_return Reply::success(wiresock::engine_status_json(st));
}

Task<Reply> install_engine(Context& ctx, Args) {
  logging::info("engine.install.start");
  auto r = co_await wiresock::ensure_engine(ctx.events, ctx.runtime, setup_options(ctx.config));
  co_return co_await setup_answer(ctx, std::move(r), "engine.install");
}

Task<Reply> repair_engine(Context& ctx, Args) {
  logging::info("engine.repair.command_start");
  logging::info("engine.repair.start", std::string("expected=") + wiresock::kExpectedVersion);
  auto r = co_await wiresock::run_engine_setup(ctx.events, ctx.runtime, setup_options(ctx.config));
  co_return co_await setup_answer(ctx, std::move(r), "engine.repair");
}

Task<Reply> install_engine_from_file(Context& ctx, Args args) {
  const std::string path = args.text("path");
  logging::info("engine.install_file.start", logging::field("path", path));
  if (path.empty()) co_return Reply::failure("فایل نصبی انتخاب نشده است.");
  auto r = co_await wiresock::install_from_file(ctx.events, ctx.runtime, setup_options(ctx.config),
                                                platform::path_from_utf8(path));
  co_return co_await setup_answer(ctx, std::move(r), "engine.install_file");
}

Reply cancel_engine_setup(Context&, const Args&) {
  const bool stopping = wiresock::cancel_engine_setup();
  logging::info("engine.install.cancel", std::string("stopping=") + (stopping ? "true" : "false"));
  return Reply::success(json{{"cancelled", stopping}});
}

}  // namespace

void register_install_commands(Dispatcher& d) {
  d.add({"install_engine", {}, {}, install_engine});
  d.add({"repair_engine", {}, {}, repair_engine});
  d.add({"install_engine_from_file", {{"path", ArgType::text}}, {}, install_engine_from_file});
  // Its own lane: the setup it stops may be holding the engine's line.
  d.add({"cancel_engine_setup", {}, cancel_engine_setup, {}, false, Lane::state});
}

}  // namespace velkor::app
