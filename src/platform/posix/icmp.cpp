#include "platform/icmp.h"
#include "platform/posix/icmp_wire.h"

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
using wire::kData;

std::uint16_t next_sequence() {
  static std::atomic<std::uint16_t> seq{static_cast<std::uint16_t>(std::random_device{}())};
  return seq.fetch_add(1);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

enum class Match { mine, error_for_mine, other };

Match classify(const std::uint8_t* m, std::size_t n, bool v6, bool check_id, std::uint16_t id, std::uint16_t seq) {
  auto a = wire::answer_of(m, n, v6, check_id, id);
  if (!a || a->seq != seq) return Match::other;
  return a->error ? Match::error_for_mine : Match::mine;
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
  std::uint8_t pkt[8 + kData];
  wire::fill_request(pkt, dest.v6, id, seq);

  sockaddr_storage ss{};
  const socklen_t slen = wire::socket_address(dest, ss);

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
