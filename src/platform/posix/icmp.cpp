#include "platform/icmp.h"

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace velkor::platform {

namespace {
using clock = std::chrono::steady_clock;
constexpr std::size_t kData = 32;

std::uint16_t checksum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::uint16_t next_sequence() {
  static std::atomic<std::uint16_t> seq{static_cast<std::uint16_t>(std::random_device{}())};
  return seq.fetch_add(1);
}

std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

enum class Match { mine, error_for_mine, other };

// Classifies one received ICMP message (the IP header already stripped).
Match classify(const std::uint8_t* m, std::size_t n, bool v6, bool check_id, std::uint16_t id, std::uint16_t seq) {
  if (n < 8) return Match::other;
  std::uint8_t type = m[0];
  std::uint8_t reply = v6 ? 129 : 0;
  if (type == reply) {
    if (rd16(m + 6) != seq) return Match::other;
    if (check_id && rd16(m + 4) != id) return Match::other;
    return Match::mine;
  }
  // Unreachable / time exceeded / parameter problem carry the start of our request.
  bool is_err = v6 ? (type == 1 || type == 3 || type == 4) : (type == 3 || type == 11 || type == 12);
  if (!is_err) return Match::other;
  const std::uint8_t* inner = m + 8;
  std::size_t left = n - 8;
  if (!v6) {
    if (left < 20) return Match::other;
    std::size_t ihl = static_cast<std::size_t>(inner[0] & 0x0f) * 4;
    if (ihl < 20 || left < ihl + 8) return Match::other;
    inner += ihl;
    left -= ihl;
  } else {
    if (left < 40 + 8 || inner[6] != IPPROTO_ICMPV6) return Match::other;
    inner += 40;
    left -= 40;
  }
  if (inner[0] != (v6 ? 128 : 8) || rd16(inner + 6) != seq) return Match::other;
  if (check_id && rd16(inner + 4) != id) return Match::other;
  return Match::error_for_mine;
}
}  // namespace

EchoResult icmp_echo(const IpAddress& dest, std::chrono::milliseconds timeout) {
  const int family = dest.v6 ? AF_INET6 : AF_INET;
  const int proto = dest.v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
  Fd s;
  bool raw = false;
  s.fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, proto);  // allowed by ping_group_range
  if (s.fd < 0) {
    int first = errno;
    s.fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, proto);  // needs CAP_NET_RAW
    raw = true;
    if (s.fd < 0) return {EchoOutcome::unavailable, 0, std::strerror(errno == EPERM ? first : errno)};
  }
  if (!dest.v6) {
    // Unreachable replies arrive as socket errors; without this a ping socket drops them.
    int on = 1;
    ::setsockopt(s.fd, SOL_IP, IP_RECVERR, &on, sizeof on);
  } else {
    int on = 1;
    ::setsockopt(s.fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
  }

  const std::uint16_t id = static_cast<std::uint16_t>(::getpid() ^ std::random_device{}());
  const std::uint16_t seq = next_sequence();
  std::uint8_t pkt[8 + kData] = {};
  pkt[0] = dest.v6 ? 128 : 8;
  pkt[4] = static_cast<std::uint8_t>(id >> 8);
  pkt[5] = static_cast<std::uint8_t>(id);
  pkt[6] = static_cast<std::uint8_t>(seq >> 8);
  pkt[7] = static_cast<std::uint8_t>(seq);
  if (!dest.v6) {
    std::uint16_t c = checksum(pkt, sizeof pkt);
    pkt[2] = static_cast<std::uint8_t>(c >> 8);
    pkt[3] = static_cast<std::uint8_t>(c);
  }  // ICMPv6 checksums are always filled in by the kernel

  sockaddr_storage ss{};
  socklen_t slen;
  if (dest.v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    std::memcpy(&a->sin6_addr, dest.bytes.data(), 16);
    slen = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    std::memcpy(&a->sin_addr, dest.bytes.data(), 4);
    slen = sizeof *a;
  }

  const auto start = clock::now();
  const auto deadline = start + timeout;
  if (::sendto(s.fd, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&ss), slen) < 0) {
    return {EchoOutcome::no_reply, 0, std::strerror(errno)};
  }
  // A ping socket's kernel-chosen identifier is matched by the kernel itself.
  const bool check_id = raw;

  std::uint8_t buf[1500];
  for (;;) {
    auto now = clock::now();
    if (now >= deadline) return {EchoOutcome::no_reply, 0, {}};
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{s.fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0) {
      if (errno == EINTR) continue;
      return {EchoOutcome::no_reply, 0, std::strerror(errno)};
    }
    if (r == 0) continue;
    if (p.revents & POLLERR) return {EchoOutcome::no_reply, 0, {}};  // an ICMP error for our request
    ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
    auto got = clock::now();
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return {EchoOutcome::no_reply, 0, std::strerror(errno)};
    }
    const std::uint8_t* m = buf;
    std::size_t len = static_cast<std::size_t>(n);
    if (raw && !dest.v6) {  // raw IPv4 sockets deliver the IP header too
      if (len < 20) continue;
      std::size_t ihl = static_cast<std::size_t>(buf[0] & 0x0f) * 4;
      if (ihl < 20 || len < ihl) continue;
      m += ihl;
      len -= ihl;
    }
    switch (classify(m, len, dest.v6, check_id, id, seq)) {
      case Match::mine: {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(got - start).count();
        return {EchoOutcome::reply, static_cast<std::uint32_t>(ms < 1 ? 1 : ms), {}};
      }
      case Match::error_for_mine:
        return {EchoOutcome::no_reply, 0, {}};
      case Match::other:
        break;
    }
  }
}

}  // namespace velkor::platform
