// Failover's choice of the next server: one limit over the whole pick, name lookups
// included, and a stop that ends it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/failover.h"

namespace velkor::app {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

dev::DevConfig server(std::int64_t id, const std::string& host) {
  return {id, "s" + std::to_string(id), "DE",
          "[Interface]\nPrivateKey = x\nAddress = 10.0.0.2/32\n\n[Peer]\nPublicKey = y\nAllowedIPs = 0.0.0.0/0\n"
          "Endpoint = " +
              host + ":51820\n"};
}

// Names that a dead name server never answers until the test is over.
struct DeadNameServer {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  platform::Resolver resolver() {
    return [this](std::string_view) -> Result<std::vector<platform::IpAddress>> {
      std::unique_lock g(m);
      cv.wait(g, [this] { return open; });
      return fail("Temporary failure in name resolution");
    };
  }
  void release() {
    {
      std::lock_guard g(m);
      open = true;
    }
    cv.notify_all();
  }
};

std::future<std::vector<std::int64_t>> pick(Runtime& rt, pinger::Prober& prober, std::vector<dev::DevConfig> configs,
                                           Clock::time_point deadline, std::function<bool()> wanted) {
  auto p = std::make_shared<std::promise<std::vector<std::int64_t>>>();
  auto f = p->get_future();
  rt.spawn(fallback_servers(prober, std::move(configs), 1, deadline, std::move(wanted)),
           [p](std::vector<std::int64_t> ids) { p->set_value(std::move(ids)); });
  return f;
}

TEST(FailoverPick, AnsweringServersBestFirstTheFailedOneLeftOut) {
  Runtime rt(2);
  pinger::Prober prober;
  auto ids = pick(rt, prober, {server(1, "127.0.0.1"), server(2, "127.0.0.2"), server(3, "127.0.0.3")},
                  Clock::now() + 3s, [] { return true; })
                 .get();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3}));
}

// Neither a name server that never answers nor a stop holds the pick: it ends while the
// lookups still hang, with nothing picked.
TEST(FailoverPick, TheLimitAndAStopEndItWhileLookupsHang) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "a stop" : "the limit");
    DeadNameServer dns;  // first: outlives the lookup threads that call it
    Runtime rt(2);
    pinger::Prober prober({.probes = 256, .lookups = 4, .lookup_wait = 60s}, dns.resolver());
    std::vector<dev::DevConfig> configs{server(1, "127.0.0.1")};
    for (int i = 2; i < 40; ++i) configs.push_back(server(i, "server-" + std::to_string(i) + ".example"));
    std::atomic<bool> wanted{true};
    auto limit = stop ? Clock::now() + 600s : Clock::now() + 200ms;
    auto ids = pick(rt, prober, configs, limit, [&] { return wanted.load(); });
    if (stop) wanted = false;
    // A guard against a hang only: either way the pick ends while the name server hangs.
    ASSERT_EQ(ids.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(ids.get().empty());
    dns.release();
  }
}

}  // namespace
}  // namespace velkor::app
