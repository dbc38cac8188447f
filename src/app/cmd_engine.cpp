#include "app/commands.h"
#include "wiresock/engine.h"

namespace velkor::app {

namespace {
Reply engine_status(Context&, const Args&) { return Reply::success(wiresock::engine_status_json(wiresock::probe_engine())); }
}  // namespace

void register_engine_commands(Dispatcher& d) { d.add({"engine_status", {}, engine_status, {}}); }

}  // namespace velkor::app
