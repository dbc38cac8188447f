#pragma once
// The ICMP echo messages as they go over the wire, shared by the one-off echo and the
// echo socket that keeps many in flight.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/resolver.h"

namespace velkor::platform::wire {

inline constexpr std::size_t kData = 32;

inline std::uint16_t checksum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

inline std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// An echo request with 32 zero bytes; ICMPv6 checksums are always filled in by the kernel.
inline void fill_request(std::uint8_t (&pkt)[8 + kData], bool v6, std::uint16_t id, std::uint16_t seq) {
  for (auto& b : pkt) b = 0;
  pkt[0] = v6 ? 128 : 8;
  pkt[4] = static_cast<std::uint8_t>(id >> 8);
  pkt[5] = static_cast<std::uint8_t>(id);
  pkt[6] = static_cast<std::uint8_t>(seq >> 8);
  pkt[7] = static_cast<std::uint8_t>(seq);
  if (!v6) {
    std::uint16_t c = checksum(pkt, sizeof pkt);
    pkt[2] = static_cast<std::uint8_t>(c >> 8);
    pkt[3] = static_cast<std::uint8_t>(c);
  }
}

// The socket address an echo to dest is sent to; its length.
inline socklen_t socket_address(const IpAddress& dest, sockaddr_storage& ss) {
  ss = {};
  if (dest.v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    std::memcpy(&a->sin6_addr, dest.bytes.data(), 16);
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  a->sin_family = AF_INET;
  std::memcpy(&a->sin_addr, dest.bytes.data(), 4);
  return sizeof *a;
}

// What one received ICMP message (IP header already stripped) says of an echo of ours.
struct Answer {
  std::uint16_t seq = 0;
  bool error = false;  // unreachable, time exceeded, parameter problem: no reply for seq
};

// The echo reply or the error message for one of our requests, by its sequence number;
// nothing for anything else. Identifiers are compared only when check_id is set (a ping
// socket's kernel-chosen identifier is matched by the kernel itself).
inline std::optional<Answer> answer_of(const std::uint8_t* m, std::size_t n, bool v6, bool check_id,
                                       std::uint16_t id) {
  if (n < 8) return std::nullopt;
  std::uint8_t type = m[0];
  if (type == (v6 ? 129 : 0)) {
    if (check_id && rd16(m + 4) != id) return std::nullopt;
    return Answer{rd16(m + 6), false};
  }
  // Errors carry the start of our request.
  bool is_err = v6 ? (type == 1 || type == 3 || type == 4) : (type == 3 || type == 11 || type == 12);
  if (!is_err) return std::nullopt;
  const std::uint8_t* inner = m + 8;
  std::size_t left = n - 8;
  if (!v6) {
    if (left < 20) return std::nullopt;
    std::size_t ihl = static_cast<std::size_t>(inner[0] & 0x0f) * 4;
    if (ihl < 20 || left < ihl + 8) return std::nullopt;
    inner += ihl;
    left -= ihl;
  } else {
    if (left < 40 + 8 || inner[6] != IPPROTO_ICMPV6) return std::nullopt;
    inner += 40;
    left -= 40;
  }
  if (inner[0] != (v6 ? 128 : 8)) return std::nullopt;
  if (check_id && rd16(inner + 4) != id) return std::nullopt;
  return Answer{rd16(inner + 6), true};
}

}  // namespace velkor::platform::wire
