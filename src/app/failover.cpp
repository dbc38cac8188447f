#include "app/failover.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "pinger/probe.h"

namespace velkor::app {

std::vector<std::int64_t> fallback_servers(const std::vector<dev::DevConfig>& configs, std::int64_t failed,
                                           const platform::Resolver& resolver) {
  std::vector<std::pair<std::int64_t, std::string>> hosts;
  for (const auto& c : configs)
    if (auto endpoint = dev::parse_endpoint(c.conf); c.id != failed && endpoint) hosts.emplace_back(c.id, endpoint->host);
  // At most a handful of probes at once: each holds a thread for up to two seconds.
  constexpr std::size_t kAtOnce = 16;
  std::vector<pinger::Candidate> candidates;
  for (std::size_t from = 0; from < hosts.size(); from += kAtOnce) {
    std::vector<std::future<Result<pinger::ProbeFigures>>> probes;
    for (std::size_t i = from; i < std::min(hosts.size(), from + kAtOnce); ++i)
      probes.push_back(std::async(std::launch::async, [&host = hosts[i].second, &resolver] {
        return pinger::probe(host, 2, std::chrono::milliseconds(1000), resolver);
      }));
    for (std::size_t i = 0; i < probes.size(); ++i)
      if (auto r = probes[i].get()) candidates.push_back({hosts[from + i].first, *r});
  }
  // Those that did not answer are not candidates; the ranking puts those with loss last.
  return pinger::rank(std::move(candidates));
}

}  // namespace velkor::app
