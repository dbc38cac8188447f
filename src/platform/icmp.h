#pragma once
// One ICMP echo request (32 zero bytes) and its round-trip time.
//
// Linux: an unprivileged ICMP datagram socket (SOCK_DGRAM + IPPROTO_ICMP/ICMPV6) when
// the caller's group lies in net.ipv4.ping_group_range, otherwise a raw socket, which
// needs CAP_NET_RAW (root). Windows: the IcmpSendEcho family of iphlpapi.
#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// Blocking: one echo, its own socket or handle, the calling thread waits.
EchoResult icmp_echo(const IpAddress& dest, std::chrono::milliseconds timeout);

// Many echoes in flight without a thread each, completed on the I/O loop of the
// executor it was opened with. Linux: one socket per address family, a datagram ICMP
// socket where ping_group_range allows it, else a raw one; echoes told apart by their
// sequence numbers (an ICMP error for an echo counts as no reply only when its time is
// up on a datagram socket, which drops those errors). Windows: IcmpSendEcho2 with an
// event per echo, the event waited for on the loop; no ICMPv6 under Wine.
class EchoSocket {
 public:
  virtual ~EchoSocket() = default;
  // Sends one echo; done runs exactly once, on the loop, never inside this call:
  // unavailable when the family's socket cannot be opened.
  virtual void echo(const IpAddress& dest, std::chrono::milliseconds timeout, std::function<void(EchoResult)> done) = 0;
  // Ends every echo in flight as no reply and sends no more.
  virtual void close() = 0;
};

std::shared_ptr<EchoSocket> open_echo_socket(const asio::any_io_executor& io);

}  // namespace velkor::platform
