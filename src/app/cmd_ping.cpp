#include <exception>

#include "app/commands.h"
#include "pinger/ping.h"
#include "pinger/probe.h"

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

// Several echoes 100 ms apart: median, jitter and loss for the server list's choice.
// Each call holds one thread of the blocking pool, so different hosts are probed at once.
Task<Reply> probe_host(Context& ctx, Args a) {
  std::string host = a.text("host");
  std::uint32_t count = a.opt_u32("count").value_or(pinger::kDefaultProbeCount);
  if (count < 1 || count > pinger::kMaxProbeCount) co_return Reply::failure("تعداد پینگ باید از 1 تا 10 باشد.");
  auto timeout = pinger::effective_timeout(a.opt_u32("timeoutMs"));
  auto r = co_await ctx.runtime.blocking([&]() -> Result<pinger::ProbeFigures> {
    try {
      return pinger::probe(host, count, timeout);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  });
  if (!r) co_return Reply::failure(r.error());
  co_return Reply::success(pinger::figures_json(*r));
}
}  // namespace

void register_ping_commands(Dispatcher& d) {
  d.add({"ping_host", {{"host", ArgType::text}, {"timeoutMs", ArgType::uint32, true}}, {}, ping_host});
  d.add({"probe_host",
         {{"host", ArgType::text}, {"count", ArgType::uint32, true}, {"timeoutMs", ArgType::uint32, true}},
         {},
         probe_host});
}

}  // namespace velkor::app
