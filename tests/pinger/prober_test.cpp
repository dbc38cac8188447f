// Probes without a thread each: many echoes in flight on one socket, name lookups that
// never hold a probe past its wait, and a cap that queues the probes beyond it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "pinger/ping.h"
#include "pinger/prober.h"
#include "platform/icmp.h"
#ifndef _WIN32
#include "support/netns.h"
#endif

namespace velkor::testing {
namespace {
using namespace std::chrono_literals;

template <class T>
Task<void> deliver(Task<T> task, std::shared_ptr<std::promise<T>> out) {
  out->set_value(co_await std::move(task));
}

// Starts the task on the runtime; its result arrives through the future.
template <class T>
std::future<T> start(Runtime& rt, Task<T> task) {
  auto out = std::make_shared<std::promise<T>>();
  auto f = out->get_future();
  asio::co_spawn(rt.pool(), deliver(std::move(task), out), asio::detached);
  return f;
}

template <class T>
T run(Runtime& rt, Task<T> task) {
  return start(rt, std::move(task)).get();
}

// A name server that answers nobody until the test lets it.
struct DeadNameServer {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int asked = 0;
  int at_once = 0;
  int most = 0;
  platform::Resolver resolver() {
    return [this](std::string_view) -> Result<std::vector<platform::IpAddress>> {
      std::unique_lock g(m);
      ++asked;
      most = std::max(most, ++at_once);
      cv.wait(g, [this] { return open; });
      --at_once;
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

// Echoes out at once on one socket each get their own reply, matched by sequence number.
TEST(EchoSocket, ManyEchoesInFlightEachGetTheirOwnReply) {
  Runtime rt(2);
  auto socket = platform::open_echo_socket(rt.pool().get_executor());
  const auto loopback = *platform::parse_ip_literal("127.0.0.1");
  constexpr int kEchoes = 100;
  std::vector<std::promise<platform::EchoResult>> results(kEchoes);
  for (auto& r : results) socket->echo(loopback, 3000ms, [&r](platform::EchoResult e) { r.set_value(std::move(e)); });
  int replies = 0;
  for (auto& r : results) {
    auto e = r.get_future().get();
    replies += e.outcome == platform::EchoOutcome::reply && e.rtt_ms >= 1;
  }
  EXPECT_EQ(replies, kEchoes);
  // After close, an echo still answers exactly once.
  socket->close();
  std::promise<platform::EchoResult> late;
  socket->echo(loopback, 100ms, [&late](platform::EchoResult e) { late.set_value(std::move(e)); });
  EXPECT_EQ(late.get_future().get().outcome, platform::EchoOutcome::no_reply);
}

TEST(Prober, LoopbackFiguresAndTheThreeTexts) {
  Runtime rt(2);
  pinger::Prober prober;
  auto f = run(rt, prober.probe("127.0.0.1", 3, 2000ms, 10ms));
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->samples.size(), 3u);
  EXPECT_EQ(f->loss, 0u);
  auto one = run(rt, prober.measure("127.0.0.1", 2000ms));
  ASSERT_TRUE(one) << one.error();
  EXPECT_GE(*one, 1u);
  // Only IPv6, or no name: not found, with nothing sent.
  EXPECT_EQ(run(rt, prober.measure("::1", 200ms)).error(), pinger::kHostNotFound);
  pinger::Prober nameless({}, [](std::string_view) -> Result<std::vector<platform::IpAddress>> {
    return fail("Name or service not known");
  });
  EXPECT_EQ(run(rt, nameless.probe("nowhere.invalid", 2, 200ms)).error(), pinger::kHostNotFound);
}

// A name server that never answers: each probe gives up on its name after its wait, the
// lookups hold only their few threads, and an address given as such is probed meanwhile.
TEST(Prober, ADeadNameServerHoldsOnlyTheLookupThreads) {
  DeadNameServer dns;  // first: outlives the lookup threads that call it
  Runtime rt(2);
  pinger::Prober prober({.probes = 64, .lookups = 2, .lookup_wait = 100ms}, dns.resolver());
  std::vector<std::future<Result<pinger::ProbeFigures>>> names;
  for (int i = 0; i < 30; ++i) names.push_back(start(rt, prober.probe("server-" + std::to_string(i) + ".example", 2, 500ms)));
  for (auto& n : names) EXPECT_EQ(n.get().error(), pinger::kHostNotFound);
  auto literal = run(rt, prober.measure("127.0.0.1", 2000ms));
  EXPECT_TRUE(literal) << literal.error();
  EXPECT_LE(prober.lookup_threads(), 2u);
  dns.release();
  std::lock_guard g(dns.m);
  EXPECT_LE(dns.most, 2);
  // Lookups whose probes had stopped waiting before their turn never reach the name server.
  EXPECT_EQ(dns.asked, 2);
}

// Beyond the cap probes wait their turn: never more lookups under way than probes allowed.
TEST(Prober, TheCapQueuesTheRest) {
  Runtime rt(2);
  std::mutex m;
  int at_once = 0, most = 0;
  platform::Resolver slow = [&](std::string_view) -> Result<std::vector<platform::IpAddress>> {
    {
      std::lock_guard g(m);
      most = std::max(most, ++at_once);
    }
    std::this_thread::sleep_for(20ms);
    std::lock_guard g(m);
    --at_once;
    return std::vector<platform::IpAddress>{*platform::parse_ip_literal("127.0.0.1")};
  };
  pinger::Prober prober({.probes = 3, .lookups = 8, .lookup_wait = 5000ms}, slow);
  std::vector<std::future<Result<std::uint32_t>>> all;
  for (int i = 0; i < 12; ++i) all.push_back(start(rt, prober.measure("name-" + std::to_string(i), 2000ms)));
  for (auto& r : all) EXPECT_TRUE(r.get());
  EXPECT_EQ(most, 3);
}

#ifndef _WIN32
int threads_of_this_process() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Hundreds of echoes to a loopback that ignores them wait together on one socket: the
// process gains no thread for them, and every one ends as no reply.
TEST(Prober, SilentServersHoldNoThreads) {
  auto out = in_netns([] {
    std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << "1";
    Runtime rt(2);
    pinger::Prober prober({.probes = 1000});
    const int before = threads_of_this_process();
    std::vector<std::future<Result<pinger::ProbeFigures>>> all;
    for (int i = 0; i < 300; ++i)
      all.push_back(start(rt, prober.probe("127.0.0." + std::to_string(1 + i % 200), 2, 400ms, 10ms)));
    std::this_thread::sleep_for(100ms);  // all of them waiting now
    const int during = threads_of_this_process();
    int no_reply = 0;
    for (auto& r : all) {
      auto got = r.get();
      no_reply += !got && got.error() == pinger::kNoReply;
    }
    return std::to_string(no_reply) + " no reply, " + std::to_string(during - before) + " threads more";
  });
  if (!out) GTEST_SKIP() << "no network namespace could be made";
  // The runtime's two workers may start meanwhile; nothing per probe.
  EXPECT_EQ(*out, "300 no reply, 0 threads more");
}
#endif

}  // namespace
}  // namespace velkor::testing
