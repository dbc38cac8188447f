#pragma once
// The echo request and reply as IcmpSendEcho2 and Icmp6SendEcho2 take them, shared by the
// one-off echo and the echo socket that keeps many in flight.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velkor::platform::icmp_reply {

inline constexpr DWORD kData = 32;

// ICMPV6_ECHO_REPLY as the Windows SDK lays it out (MinGW's headers lack it): the
// address block is byte-packed, the rest naturally aligned.
#pragma pack(push, 1)
struct Ipv6AddressEx {
  USHORT port;
  ULONG flowinfo;
  USHORT addr[8];
  ULONG scope_id;
};
#pragma pack(pop)
struct Icmpv6EchoReply {
  Ipv6AddressEx address;
  ULONG status;
  unsigned int round_trip_time;
};

// Room for one reply of either family with its echoed data, plus the status block the
// system asks for.
inline constexpr std::size_t kReplyBytes = sizeof(Icmpv6EchoReply) + sizeof(ICMP_ECHO_REPLY) + kData + 8 + 64;

// The system's wait in whole milliseconds: at least 1, at most what a DWORD wait takes.
inline DWORD wait_ms(std::chrono::milliseconds t) {
  auto ms = t.count();
  return ms < 1 ? 1 : ms > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(ms);
}

// A reply within the same millisecond still took time.
inline std::uint32_t whole_ms(ULONG rtt) { return rtt < 1 ? 1 : static_cast<std::uint32_t>(rtt); }

}  // namespace velkor::platform::icmp_reply
