// The latency probe: time-out rules, resolution rules, real echoes on loopback and in a
// network namespace that ignores echo requests, and ping_host through velkor-headless.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <fstream>

#include "pinger/ping.h"
#include "platform/icmp.h"
#include "support/headless_client.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/netns.h"
#endif

namespace velkor::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::IpAddress;

TEST(PingTimeout, DefaultAndClamp) {
  struct Case {
    std::optional<std::uint32_t> given;
    int ms;
  } cases[] = {{std::nullopt, 1500}, {0, 100}, {50, 100}, {100, 100}, {2500, 2500},
               {5000, 5000},         {20000, 5000}, {4294967295u, 5000}};
  for (const auto& c : cases) EXPECT_EQ(pinger::effective_timeout(c.given).count(), c.ms);
}

platform::Resolver fixed(Result<std::vector<IpAddress>> answer) {
  return [answer](std::string_view) { return answer; };
}

TEST(Measure, NeedsAnIPv4Address) {
  EXPECT_EQ(pinger::measure("x", 100ms, fixed(fail("Name or service not known"))).error(), pinger::kHostNotFound);
  auto v6 = *platform::parse_ip_literal("::1");
  EXPECT_EQ(pinger::measure("x", 100ms, fixed(std::vector<IpAddress>{v6})).error(), pinger::kHostNotFound);
  // The first IPv4 address is used even when IPv6 ones come first.
  auto v4 = *platform::parse_ip_literal("127.0.0.1");
  auto r = pinger::measure("x", 1000ms, fixed(std::vector<IpAddress>{v6, v4}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(*r, 1u);
}

TEST(Measure, LoopbackByAddressAndByName) {
  for (const char* host : {"127.0.0.1", "localhost", "127.0.0.53"}) {
    auto r = pinger::measure(host, 1000ms);
    ASSERT_TRUE(r) << host << ": " << r.error();
    EXPECT_GE(*r, 1u) << host;
  }
}

TEST(Echo, IPv6Loopback) {
  auto r = platform::icmp_echo(*platform::parse_ip_literal("::1"), 1000ms);
  if (r.outcome == platform::EchoOutcome::no_reply && !r.detail.empty())
    GTEST_SKIP() << "no IPv6 loopback here: " << r.detail;
#ifdef _WIN32
  // Wine has no Icmp6CreateFile.
  if (r.outcome == platform::EchoOutcome::unavailable) GTEST_SKIP() << "no ICMPv6 here: " << r.detail;
#endif
  EXPECT_EQ(r.outcome, platform::EchoOutcome::reply) << r.detail;
  EXPECT_GE(r.rtt_ms, 1u);
}

TEST(Resolver, CanonicalTextAndRefusedNames) {
  EXPECT_EQ(platform::parse_ip_literal("2001:0DB8:0:0:0:0:0:1")->text(), "2001:db8::1");
  EXPECT_EQ(platform::parse_ip_literal("192.0.2.7")->text(), "192.0.2.7");
  for (const char* bad : {"10.0.0.0/8", "[::1]", "1.2.3", "fe80::1%eth0", " 1.2.3.4", "1.2.3.4 "})
    EXPECT_FALSE(platform::parse_ip_literal(bad)) << bad;
  // Refused before any lookup: empty, control characters, blanks, overlong.
  for (std::string bad : {std::string(), std::string("a\x01b"), std::string("a b"), std::string(300, 'a'),
                          std::string("x\0y", 3)})
    EXPECT_FALSE(platform::resolve_host(bad)) << bad;
}

#ifdef _WIN32
// Network namespaces and the ping sysctls are Linux's own.
TEST(EchoInNamespace, RawAndDatagramSocketsAndNoReply) { GTEST_SKIP() << "network namespaces are Linux only"; }
TEST(EchoInNamespace, NoIcmpAtAll) { GTEST_SKIP() << "network namespaces are Linux only"; }
#else
bool set_sysctl(const char* path, const char* value) {
  std::ofstream f(path);
  f << value;
  f.flush();
  return static_cast<bool>(f);
}

std::string describe(const Result<std::uint32_t>& r) { return r ? "ms>=1:" + std::to_string(*r >= 1) : r.error(); }

TEST(EchoInNamespace, RawAndDatagramSocketsAndNoReply) {
  auto out = in_netns([] {
    std::string res;
    auto t = pinger::measure("127.0.0.1", 500ms);  // ping sockets are off in a fresh namespace: raw socket
    res += describe(t) + "|";
    if (!set_sysctl("/proc/sys/net/ipv4/ping_group_range", "0 2147483647")) return std::string("SKIP sysctl");
    res += describe(pinger::measure("127.0.0.1", 500ms)) + "|";  // datagram ping socket
    if (!set_sysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1")) return std::string("SKIP sysctl");
    auto t0 = std::chrono::steady_clock::now();
    res += describe(pinger::measure("127.0.0.1", 300ms)) + "|";
    auto took = std::chrono::steady_clock::now() - t0;
    res += took >= 300ms && took < 2s ? "waited" : "wait " + std::to_string(took.count());
    return res;
  });
  if (!out) GTEST_SKIP() << "no network namespace could be made";
  EXPECT_EQ(*out, std::string("ms>=1:1|ms>=1:1|") + pinger::kNoReply + "|waited");
}

TEST(EchoInNamespace, NoIcmpAtAll) {
  // Ping sockets disallowed and no right to raw sockets: a user namespace's child without capabilities.
  auto out = in_netns([] {
    if (setgid(65534) != 0 || setuid(65534) != 0) {
      // Inside a mapped user namespace only uid 0 exists; drop capabilities through a new user id is impossible.
      return std::string("SKIP setuid");
    }
    return describe(pinger::measure("127.0.0.1", 300ms));
  });
  if (!out) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(*out, pinger::kIcmpUnavailable);
}
#endif

// ping_host through the real host.
TEST(PingHostE2E, AnswersAndRejects) {
  TempDir tmp;
  Headless h({.data_dir = tmp / "data", .env = {"VELKOR_WIRESOCK_URL=http://127.0.0.1:9/setup.exe"}, .path_prefix = {}});
  json ok = h.call("ping_host", {{"host", "127.0.0.1"}});
  ASSERT_TRUE(ok.contains("ok")) << ok.dump();
  ASSERT_TRUE(ok["ok"].is_number_unsigned()) << ok.dump();
  EXPECT_GE(ok["ok"].get<std::uint64_t>(), 1u);
  EXPECT_TRUE(h.call("ping_host", {{"host", "127.0.0.1"}, {"timeoutMs", 0}}).contains("ok"));
  EXPECT_TRUE(h.call("ping_host", {{"host", "localhost"}, {"timeoutMs", nullptr}}).contains("ok"));

  // Arguments that do not decode are rejected by the dispatcher, never measured.
  for (json bad : {json{{"host", "127.0.0.1"}, {"timeoutMs", -1}}, json{{"host", "127.0.0.1"}, {"timeoutMs", 1.5}},
                   json{{"host", "127.0.0.1"}, {"timeoutMs", 4294967296LL}},
                   json{{"host", "127.0.0.1"}, {"timeoutMs", "100"}}, json{{"timeoutMs", 100}}, json{{"host", 5}}}) {
    json r = h.call("ping_host", bad);
    EXPECT_TRUE(r.contains("err")) << bad.dump() << " -> " << r.dump();
    EXPECT_TRUE(r["err"].is_string());
  }
  for (std::string host : {std::string(""), std::string(5000, 'a'), std::string("a\x01\x02\x1b[2Jb"),
                           std::string("::1"), std::string("10.0.0.0/8")}) {
    json r = h.call("ping_host", {{"host", host}});
    EXPECT_EQ(r["err"], pinger::kHostNotFound) << r.dump();
  }
  EXPECT_EQ(h.close_and_wait(), 0);
}

}  // namespace
}  // namespace velkor::testing
