#pragma once
// A probe of several echoes to one host, and the ranking of servers by what it found.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/resolver.h"

namespace velkor::pinger {

inline constexpr std::uint32_t kDefaultProbeCount = 4;
inline constexpr std::uint32_t kMaxProbeCount = 10;
inline constexpr std::chrono::milliseconds kProbeSpacing{100};

// One round trip per echo sent, nothing for a lost one.
using Samples = std::vector<std::optional<std::uint32_t>>;

struct ProbeFigures {
  std::uint32_t median = 0;  // of the replies, whole ms, at least 1
  std::uint32_t jitter = 0;  // mean change between successive replies, whole ms
  std::uint32_t loss = 0;    // lost echoes, whole percent
  Samples samples;

  bool operator==(const ProbeFigures&) const = default;
};

// The figures of a probe's samples; nothing when no echo came back.
std::optional<ProbeFigures> figures_of(Samples samples);
// {"median", "jitter", "loss", "samples"}, lost echoes as null.
json figures_json(const ProbeFigures& f);

// Blocking: resolves once, then sends count echoes to the first IPv4 address, each
// spacing after the one before began (or at once when a reply took longer). The
// figures, or the texts of measure: no address, no ICMP, no reply at all.
Result<ProbeFigures> probe(std::string_view host, std::uint32_t count, std::chrono::milliseconds timeout,
                           const platform::Resolver& resolver = platform::system_resolver(),
                           std::chrono::milliseconds spacing = kProbeSpacing);

// median + 2 × jitter: a steady server beats a slightly nearer one that wavers.
std::uint64_t score(const ProbeFigures& f);

struct Candidate {
  std::int64_t id = 0;
  std::optional<ProbeFigures> figures;  // nothing: unreachable
};
// Ids best first: servers without loss by score, then those with loss by loss and
// score, then unreachable ones; ties keep the given order.
std::vector<std::int64_t> rank(std::vector<Candidate> candidates);

}  // namespace velkor::pinger
