#include "pinger/probe.h"

#include <algorithm>
#include <thread>
#include <tuple>

#include "pinger/ping.h"
#include "platform/icmp.h"

namespace velkor::pinger {

namespace {
std::uint32_t rounded_div(std::uint64_t n, std::uint64_t d) { return static_cast<std::uint32_t>((n + d / 2) / d); }
}  // namespace

std::optional<ProbeFigures> figures_of(Samples samples) {
  std::vector<std::uint32_t> got;
  for (const auto& s : samples)
    if (s) got.push_back(std::max<std::uint32_t>(*s, 1));
  if (got.empty()) return std::nullopt;
  ProbeFigures f;
  // Successive changes in the order the replies came, before sorting for the median.
  std::uint64_t change = 0;
  for (std::size_t i = 1; i < got.size(); ++i) change += got[i] > got[i - 1] ? got[i] - got[i - 1] : got[i - 1] - got[i];
  f.jitter = got.size() > 1 ? rounded_div(change, got.size() - 1) : 0;
  std::sort(got.begin(), got.end());
  std::size_t mid = got.size() / 2;
  f.median = got.size() % 2 ? got[mid] : rounded_div(std::uint64_t{got[mid - 1]} + got[mid], 2);
  f.loss = rounded_div(100 * (samples.size() - got.size()), samples.size());
  f.samples = std::move(samples);
  return f;
}

json figures_json(const ProbeFigures& f) {
  json samples = json::array();
  for (const auto& s : f.samples) samples.push_back(s ? json(*s) : json(nullptr));
  json o = json::object();
  o["median"] = f.median;
  o["jitter"] = f.jitter;
  o["loss"] = f.loss;
  o["samples"] = std::move(samples);
  return o;
}

Result<ProbeFigures> probe(std::string_view host, std::uint32_t count, std::chrono::milliseconds timeout,
                           const platform::Resolver& resolver, std::chrono::milliseconds spacing) {
  auto dest = first_ipv4(host, resolver);
  if (!dest) return fail(dest.error());
  Samples samples;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::this_thread::sleep_until(start + i * spacing);
    auto echo = platform::icmp_echo(*dest, timeout);
    if (echo.outcome == platform::EchoOutcome::unavailable) return fail(kIcmpUnavailable);
    if (echo.outcome == platform::EchoOutcome::reply) samples.emplace_back(std::max<std::uint32_t>(echo.rtt_ms, 1));
    else samples.emplace_back(std::nullopt);
  }
  auto f = figures_of(std::move(samples));
  if (!f) return fail(kNoReply);
  return *f;
}

std::uint64_t score(const ProbeFigures& f) { return std::uint64_t{f.median} + 2 * std::uint64_t{f.jitter}; }

std::vector<std::int64_t> rank(std::vector<Candidate> candidates) {
  using Key = std::tuple<int, std::uint64_t, std::uint64_t, std::size_t>;
  std::vector<Key> keys;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& f = candidates[i].figures;
    if (!f) keys.emplace_back(2, 0, 0, i);
    else if (f->loss == 0) keys.emplace_back(0, score(*f), 0, i);
    else keys.emplace_back(1, f->loss, score(*f), i);
  }
  std::sort(keys.begin(), keys.end());  // the index last: ties keep the given order
  std::vector<std::int64_t> ids;
  for (const auto& k : keys) ids.push_back(candidates[std::get<3>(k)].id);
  return ids;
}

}  // namespace velkor::pinger
