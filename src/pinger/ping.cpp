#include "pinger/ping.h"

#include <algorithm>

#include "platform/icmp.h"

namespace velkor::pinger {

std::chrono::milliseconds effective_timeout(std::optional<std::uint32_t> timeout_ms) {
  if (!timeout_ms) return std::chrono::milliseconds(1500);
  return std::chrono::milliseconds(std::clamp<std::uint32_t>(*timeout_ms, 100, 5000));
}

Result<platform::IpAddress> first_ipv4(std::string_view host, const platform::Resolver& resolver) {
  auto addrs = resolver(host);
  if (!addrs) return fail(kHostNotFound);
  auto v4 = std::find_if(addrs->begin(), addrs->end(), [](const platform::IpAddress& a) { return !a.v6; });
  if (v4 == addrs->end()) return fail(kHostNotFound);
  return *v4;
}

Result<std::uint32_t> measure(std::string_view host, std::chrono::milliseconds timeout,
                              const platform::Resolver& resolver) {
  auto v4 = first_ipv4(host, resolver);
  if (!v4) return fail(v4.error());
  auto echo = platform::icmp_echo(*v4, timeout);
  switch (echo.outcome) {
    case platform::EchoOutcome::reply: return std::max<std::uint32_t>(echo.rtt_ms, 1);
    case platform::EchoOutcome::unavailable: return fail(kIcmpUnavailable);
    case platform::EchoOutcome::no_reply: break;
  }
  return fail(kNoReply);
}

}  // namespace velkor::pinger
