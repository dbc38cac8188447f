#include "app/commands.h"
#include "pinger/ping.h"
#include "pinger/probe.h"
#include "pinger/prober.h"

namespace velkor::app {

namespace {
// One echo; no thread waits for it (the prober's echo socket and bounded lookups).
Task<Reply> ping_host(Context& ctx, Args a) {
  auto timeout = pinger::effective_timeout(a.opt_u32("timeoutMs"));
  auto r = co_await ctx.state.prober.measure(a.text("host"), timeout);
  if (!r) co_return Reply::failure(r.error());
  co_return Reply::success(*r);
}

// Several echoes 100 ms apart: median, jitter and loss for the server list's choice.
// Probes beyond the prober's cap wait their turn; none holds a thread.
Task<Reply> probe_host(Context& ctx, Args a) {
  std::uint32_t count = a.opt_u32("count").value_or(pinger::kDefaultProbeCount);
  if (count < 1 || count > pinger::kMaxProbeCount) co_return Reply::failure("تعداد پینگ باید از 1 تا 10 باشد.");
  auto timeout = pinger::effective_timeout(a.opt_u32("timeoutMs"));
  auto r = co_await ctx.state.prober.probe(a.text("host"), count, timeout);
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
