#include "platform/resolver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

#include "platform/windows/win.h"

namespace velkor::platform {

namespace {
// The name functions of ws2_32 need Winsock started once per process.
bool winsock_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WSADATA d;
    ok = ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
  });
  return ok;
}
}  // namespace

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf)) return {};
  return buf;
}

std::optional<IpAddress> parse_ip_literal(std::string_view s) {
  if (s.empty() || s.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  std::string z(s);
  if (z.find('\0') != std::string::npos) return std::nullopt;
  IpAddress a;
  if (::inet_pton(AF_INET, z.c_str(), a.bytes.data()) == 1) return a;
  a.v6 = true;
  // Windows takes "fe80::1%4"; a zone is not a bare address.
  if (z.find('%') == std::string::npos && ::inet_pton(AF_INET6, z.c_str(), a.bytes.data()) == 1) return a;
  return std::nullopt;
}

Result<std::vector<IpAddress>> resolve_host(std::string_view host) {
  if (auto lit = parse_ip_literal(host)) return std::vector<IpAddress>{*lit};
  if (!plausible_host_name(host)) return fail(win::error_text(WSAHOST_NOT_FOUND));
  if (!winsock_ready()) return fail(win::error_text(WSANOTINITIALISED));

  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address
  ADDRINFOW* res = nullptr;
  int rc = ::GetAddrInfoW(win::wide(host).c_str(), L"0", &hints, &res);
  if (rc != 0) return fail(win::error_text(static_cast<DWORD>(rc)));
  std::vector<IpAddress> out;
  for (ADDRINFOW* p = res; p; p = p->ai_next) {
    IpAddress a;
    if (p->ai_family == AF_INET) {
      std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, 4);
    } else if (p->ai_family == AF_INET6) {
      a.v6 = true;
      std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(a);
  }
  ::FreeAddrInfoW(res);
  if (out.empty()) return fail(win::error_text(WSAHOST_NOT_FOUND));
  return out;
}

const Resolver& system_resolver() {
  static const Resolver r = [](std::string_view host) { return resolve_host(host); };
  return r;
}

}  // namespace velkor::platform
