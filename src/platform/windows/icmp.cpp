#include "platform/icmp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <cstring>

#include "platform/windows/icmp_reply.h"
#include "platform/windows/win.h"

// IcmpSendEcho2 and Icmp6SendEcho2 need no rights beyond a normal user's. Wine runs
// the IPv4 path; it has no Icmp6CreateFile, so ICMPv6 is checked on Windows only.
// GetIpErrorString is never called: Wine aborts in it, and the IP_* status codes
// below get texts of our own.
namespace velkor::platform {

namespace {
using namespace icmp_reply;

// No reply within the time, or an answer that is not an echo reply.
std::string status_text(ULONG status) {
  switch (status) {
    case IP_REQ_TIMED_OUT: return {};
    case IP_DEST_NET_UNREACHABLE: return "destination network unreachable";
    case IP_DEST_HOST_UNREACHABLE: return "destination host unreachable";
    case IP_DEST_PROT_UNREACHABLE: return "destination protocol unreachable";
    case IP_DEST_PORT_UNREACHABLE: return "destination port unreachable";
    case IP_TTL_EXPIRED_TRANSIT: return "time to live exceeded in transit";
    case IP_BAD_DESTINATION: return "bad destination";
    default: return "ICMP status " + std::to_string(status);
  }
}


struct IcmpHandle {
  HANDLE h;
  ~IcmpHandle() {
    if (h != INVALID_HANDLE_VALUE) ::IcmpCloseHandle(h);
  }
};
}  // namespace

EchoResult icmp_echo(const IpAddress& dest, std::chrono::milliseconds timeout) {
  char data[kData] = {};
  char reply[kReplyBytes] = {};
  const DWORD wait = wait_ms(timeout);

  if (!dest.v6) {
    IcmpHandle h{::IcmpCreateFile()};
    if (h.h == INVALID_HANDLE_VALUE) return {EchoOutcome::unavailable, 0, win::last_error_text()};
    IPAddr to;
    std::memcpy(&to, dest.bytes.data(), 4);
    DWORD n = ::IcmpSendEcho2(h.h, nullptr, nullptr, nullptr, to, data, kData, nullptr, reply, sizeof reply, wait);
    if (n == 0) {
      DWORD e = ::GetLastError();
      return {EchoOutcome::no_reply, 0, e >= IP_STATUS_BASE && e < IP_STATUS_BASE + 100 ? status_text(e) : win::error_text(e)};
    }
    auto* r = reinterpret_cast<ICMP_ECHO_REPLY*>(reply);
    if (r->Status != IP_SUCCESS) return {EchoOutcome::no_reply, 0, status_text(r->Status)};
    return {EchoOutcome::reply, whole_ms(r->RoundTripTime), {}};
  }

  IcmpHandle h{::Icmp6CreateFile()};
  if (h.h == INVALID_HANDLE_VALUE) return {EchoOutcome::unavailable, 0, win::last_error_text()};
  sockaddr_in6 from{};
  from.sin6_family = AF_INET6;
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  std::memcpy(&to.sin6_addr, dest.bytes.data(), 16);
  DWORD n = ::Icmp6SendEcho2(h.h, nullptr, nullptr, nullptr, &from, &to, data, kData, nullptr, reply, sizeof reply, wait);
  if (n == 0) {
    DWORD e = ::GetLastError();
    return {EchoOutcome::no_reply, 0, e >= IP_STATUS_BASE && e < IP_STATUS_BASE + 100 ? status_text(e) : win::error_text(e)};
  }
  auto* r = reinterpret_cast<Icmpv6EchoReply*>(reply);
  if (r->status != IP_SUCCESS) return {EchoOutcome::no_reply, 0, status_text(r->status)};
  return {EchoOutcome::reply, whole_ms(r->round_trip_time), {}};
}

}  // namespace velkor::platform
