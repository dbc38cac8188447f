// Several echoes per host: the figures from fixed samples, the ranking of servers, real
// echoes on loopback, and probe_host through velkor-headless.
#include <gtest/gtest.h>

#include <array>

#include "pinger/ping.h"
#include "pinger/probe.h"
#include "support/headless_client.h"
#include "support/temp_dir.h"

namespace velkor::testing {
namespace {
using namespace std::chrono_literals;
using pinger::ProbeFigures;
using pinger::Samples;

TEST(ProbeFigures, FromFixedSamples) {
  const auto lost = std::nullopt;
  struct Case {
    const char* name;
    Samples samples;
    std::optional<std::array<std::uint32_t, 3>> median_jitter_loss;
  } cases[] = {
      {"steady", {20, 20, 20, 20}, {{20, 0, 0}}},
      {"odd count: middle value", {30, 10, 20}, {{20, 15, 0}}},
      {"even count: mean of the middle two, rounded", {10, 11, 13, 40}, {{12, 10, 0}}},
      {"jitter follows the order the replies came", {10, 40, 10, 40}, {{25, 30, 0}}},
      {"a lost echo counts as loss, not as a change", {10, lost, 14, lost}, {{12, 4, 50}}},
      {"one reply: no jitter", {lost, lost, 7}, {{7, 0, 67}}},
      {"0 ms counts as 1", {0, 0}, {{1, 0, 0}}},
      {"nothing came back", {lost, lost, lost, lost}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = pinger::figures_of(c.samples);
    ASSERT_EQ(f.has_value(), c.median_jitter_loss.has_value());
    if (!f) continue;
    EXPECT_EQ((std::array<std::uint32_t, 3>{f->median, f->jitter, f->loss}), *c.median_jitter_loss);
    EXPECT_EQ(f->samples, c.samples);
  }
  EXPECT_EQ(dump_compact(pinger::figures_json(*pinger::figures_of({12, lost, 14}))),
            R"({"median":13,"jitter":2,"loss":33,"samples":[12,null,14]})");
}

TEST(ProbeRanking, ScoreThenLossThenUnreachable) {
  auto figures = [](std::uint32_t median, std::uint32_t jitter, std::uint32_t loss) {
    return std::optional<ProbeFigures>(ProbeFigures{median, jitter, loss, {}});
  };
  struct Case {
    const char* name;
    std::vector<pinger::Candidate> candidates;
    std::vector<std::int64_t> best_first;
  } cases[] = {
      {"a steady server beats a nearer one that wavers", {{1, figures(30, 10, 0)}, {2, figures(40, 2, 0)}}, {2, 1}},
      {"any loss ranks after every server without it", {{1, figures(10, 0, 25)}, {2, figures(300, 50, 0)}}, {2, 1}},
      {"among lossy servers, less loss first", {{1, figures(10, 0, 50)}, {2, figures(90, 0, 25)}}, {2, 1}},
      {"unreachable last", {{1, std::nullopt}, {2, figures(900, 0, 75)}}, {2, 1}},
      {"equal scores keep the list's order", {{3, figures(20, 5, 0)}, {1, figures(30, 0, 0)}, {2, std::nullopt}},
       {3, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pinger::rank(c.candidates), c.best_first);
  }
}

platform::Resolver fixed(Result<std::vector<platform::IpAddress>> answer) {
  return [answer](std::string_view) { return answer; };
}

TEST(Probe, RealEchoesOnLoopback) {
  auto loopback = fixed(std::vector<platform::IpAddress>{*platform::parse_ip_literal("::1"),
                                                         *platform::parse_ip_literal("127.0.0.1")});
  auto r = pinger::probe("x", 3, 1000ms, loopback, 10ms);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->samples.size(), 3u);
  EXPECT_EQ(r->loss, 0u);
  EXPECT_GE(r->median, 1u);
  EXPECT_EQ(pinger::probe("x", 2, 100ms, fixed(fail("Name or service not known"))).error(), pinger::kHostNotFound);
}

TEST(ProbeHostE2E, AnswersFiguresAndRejectsCounts) {
  TempDir tmp;
  Headless h({.data_dir = tmp / "data", .env = {"VELKOR_WIRESOCK_URL=http://127.0.0.1:9/setup.exe"}, .path_prefix = {}});
  // Different hosts at once, each on its own blocking thread.
  int first = h.send("probe_host", {{"host", "127.0.0.1"}});
  int second = h.send("probe_host", {{"host", "localhost"}, {"count", 1}});
  json a = h.wait_reply(first), b = h.wait_reply(second);
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  ASSERT_TRUE(b.contains("ok")) << b.dump();
  EXPECT_EQ(a["ok"]["samples"].size(), pinger::kDefaultProbeCount);
  EXPECT_EQ(b["ok"]["samples"].size(), 1u);
  for (const char* key : {"median", "jitter", "loss"}) EXPECT_TRUE(a["ok"][key].is_number_unsigned()) << key;
  EXPECT_GE(a["ok"]["median"].get<std::uint64_t>(), 1u);

  for (json bad : {json{{"host", "127.0.0.1"}, {"count", 0}}, json{{"host", "127.0.0.1"}, {"count", 11}}})
    EXPECT_EQ(h.call("probe_host", bad).value("err", ""), "تعداد پینگ باید از 1 تا 10 باشد.") << bad.dump();
  EXPECT_TRUE(h.call("probe_host", {{"host", "127.0.0.1"}, {"count", -1}}).contains("err"));
  EXPECT_EQ(h.call("probe_host", {{"host", "::1"}}).value("err", ""), pinger::kHostNotFound);
  EXPECT_EQ(h.close_and_wait(), 0);
}

}  // namespace
}  // namespace velkor::testing
