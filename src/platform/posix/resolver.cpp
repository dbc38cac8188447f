#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace velkor::platform {

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf)) return {};
  return buf;
}

std::optional<IpAddress> parse_ip_literal(std::string_view s) {
  if (s.empty() || s.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  std::string z(s);
  if (z.find('\0') != std::string::npos) return std::nullopt;
  IpAddress a;
  if (inet_pton(AF_INET, z.c_str(), a.bytes.data()) == 1) return a;
  a.v6 = true;
  if (inet_pton(AF_INET6, z.c_str(), a.bytes.data()) == 1) return a;
  return std::nullopt;
}

Result<std::vector<IpAddress>> resolve_host(std::string_view host) {
  if (auto lit = parse_ip_literal(host)) return std::vector<IpAddress>{*lit};
  if (!plausible_host_name(host)) return fail(gai_strerror(EAI_NONAME));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address
  addrinfo* res = nullptr;
  std::string name(host);
  int rc = getaddrinfo(name.c_str(), "0", &hints, &res);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return fail(std::strerror(errno));
    return fail(gai_strerror(rc));
  }
  std::vector<IpAddress> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    IpAddress a;
    if (p->ai_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(p->ai_addr);
      std::memcpy(a.bytes.data(), &sin->sin_addr, 4);
    } else if (p->ai_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(p->ai_addr);
      a.v6 = true;
      std::memcpy(a.bytes.data(), &sin6->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(a);
  }
  freeaddrinfo(res);
  if (out.empty()) return fail(gai_strerror(EAI_NONAME));
  return out;
}

const Resolver& system_resolver() {
  static const Resolver r = [](std::string_view host) { return resolve_host(host); };
  return r;
}

}  // namespace velkor::platform
