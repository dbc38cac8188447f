#pragma once
// One ICMP echo request (32 zero bytes) and its round-trip time.
//
// Linux: an unprivileged ICMP datagram socket (SOCK_DGRAM + IPPROTO_ICMP/ICMPV6) when
// the caller's group lies in net.ipv4.ping_group_range, otherwise a raw socket, which
// needs CAP_NET_RAW (root). Windows: the IcmpSendEcho family of iphlpapi.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/resolver.h"

namespace velkor::platform {

enum class EchoOutcome {
  reply,        // a successful echo reply; rtt_ms is set
  no_reply,     // time-out, or any reply other than an echo reply (unreachable, TTL expired)
  unavailable,  // the ICMP service could not be opened
};

struct EchoResult {
  EchoOutcome outcome = EchoOutcome::no_reply;
  std::uint32_t rtt_ms = 0;  // whole milliseconds, at least 1
  std::string detail;        // the system's error text when there is one
};

EchoResult icmp_echo(const IpAddress& dest, std::chrono::milliseconds timeout);

}  // namespace velkor::platform
