#include <exception>

#include "app/commands.h"
#include "pinger/ping.h"

namespace velkor::app {

namespace {
Task<Reply> ping_host(Context& ctx, Args a) {
  std::string host = a.text("host");
  auto timeout = pinger::effective_timeout(a.opt_u32("timeoutMs"));
  // The wait for the echo runs on the blocking pool, so many probes overlap.
  auto r = co_await ctx.runtime.blocking([&]() -> Result<std::uint32_t> {
    try {
      return pinger::measure(host, timeout);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  });
  if (!r) co_return Reply::failure(r.error());
  co_return Reply::success(*r);
}
}  // namespace

void register_ping_commands(Dispatcher& d) {
  d.add({"ping_host", {{"host", ArgType::text}, {"timeoutMs", ArgType::uint32, true}}, {}, ping_host});
}

}  // namespace velkor::app
