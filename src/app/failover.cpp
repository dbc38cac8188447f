#include "app/failover.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace velkor::app {

namespace {
using Clock = std::chrono::steady_clock;

// What the probes found so far; they may outlive the pick that started them.
struct Found {
  std::mutex m;
  std::vector<std::optional<pinger::ProbeFigures>> figures;
  std::size_t done = 0;
};

Task<void> probe_one(pinger::Prober& prober, std::shared_ptr<Found> found, std::size_t slot, std::string host,
                     Clock::time_point deadline) {
  auto r = co_await prober.probe(std::move(host), 2, std::chrono::milliseconds(1000), pinger::kProbeSpacing, deadline);
  std::lock_guard g(found->m);
  if (r) found->figures[slot] = *r;
  ++found->done;
}
}  // namespace

Task<std::vector<std::int64_t>> fallback_servers(pinger::Prober& prober, std::vector<dev::DevConfig> configs,
                                                 std::int64_t failed, Clock::time_point deadline,
                                                 std::function<bool()> still_wanted) {
  std::vector<std::int64_t> ids;
  auto found = std::make_shared<Found>();
  const auto io = co_await asio::this_coro::executor;
  for (const auto& c : configs) {
    auto endpoint = dev::parse_endpoint(c.conf);
    if (c.id == failed || !endpoint) continue;
    ids.push_back(c.id);
    found->figures.emplace_back();
    asio::co_spawn(io, probe_one(prober, found, ids.size() - 1, endpoint->host, deadline), asio::detached);
  }
  // Looked at in short steps: a stop ends the pick at once, the deadline soon after.
  while (true) {
    if (!still_wanted()) co_return std::vector<std::int64_t>{};
    {
      std::lock_guard g(found->m);
      if (found->done == ids.size() || Clock::now() >= deadline) break;
    }
    co_await Runtime::sleep(std::chrono::milliseconds(20));
  }
  std::vector<pinger::Candidate> candidates;
  {
    std::lock_guard g(found->m);
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (found->figures[i]) candidates.push_back({ids[i], found->figures[i]});
  }
  // Those that did not answer are not candidates; the ranking puts those with loss last.
  co_return pinger::rank(std::move(candidates));
}

}  // namespace velkor::app
