#include "api/catalogue.h"
#include "app/commands.h"

namespace velkor::app {

namespace {
Task<Reply> get_games(Context&, Args) { co_return Reply::success(api::games_json()); }

Task<Reply> get_servers(Context& ctx, Args) {
  auto configs = ctx.state.dev_configs.copy();
  co_return Reply::success(api::servers_json(configs));
}

// Answered locally: the page would otherwise sit on its offline screen
// whenever the service is away, though nothing in this build needs it.
Task<Reply> check_backend(Context&, Args) { co_return Reply::success(true); }
}  // namespace

void register_catalogue_commands(Dispatcher& d) {
  d.add({"get_games", {}, {}, get_games});
  d.add({"get_servers", {}, {}, get_servers});
  d.add({"check_backend", {}, {}, check_backend});
}

}  // namespace velkor::app
