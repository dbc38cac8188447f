#pragma once
// Probes that hold no thread while they wait: every echo goes out on one shared echo
// socket and completes on the I/O loop; name lookups run on a few threads of their own,
// each waited for a bounded time. A cap on the probes under way queues the rest, so a
// page that probes a thousand servers at once never crowds out the commands that stop
// or connect the tunnel.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pinger/probe.h"
#include "platform/icmp.h"
#include "platform/resolver.h"
#include "runtime/runtime.h"

namespace velkor::pinger {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

struct ProberLimits {
  std::size_t probes = 128;  // under way at once; later ones wait their turn in order
  std::size_t lookups = 4;   // name lookups at once, on threads that retire when idle
  std::chrono::milliseconds lookup_wait{2000};  // a probe waits this long for its name
};

class Prober {
 public:
  explicit Prober(ProberLimits limits = {}, platform::Resolver resolver = platform::system_resolver());
  // Ends the echoes in flight as lost; probes still under way keep what they use alive.
  ~Prober();
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  // As pinger::probe, without a thread: count echoes spacing apart. With a deadline
  // nothing waits past it, the name lookup included: echoes not answered by then are
  // lost, and a name not found by then is kHostNotFound.
  Task<Result<ProbeFigures>> probe(std::string host, std::uint32_t count, std::chrono::milliseconds timeout,
                                   std::chrono::milliseconds spacing = kProbeSpacing, Deadline deadline = {});
  // As pinger::measure: one echo.
  Task<Result<std::uint32_t>> measure(std::string host, std::chrono::milliseconds timeout);

  // Threads the name lookups hold now.
  std::size_t lookup_threads() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace velkor::pinger
