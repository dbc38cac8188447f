// Many echoes at once through IcmpSendEcho2, each with an event the I/O loop waits on.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <asio/post.hpp>
#include <asio/windows/object_handle.hpp>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/icmp.h"
#include "platform/windows/win.h"

namespace velkor::platform {

namespace {
constexpr DWORD kData = 32;

// ICMPV6_ECHO_REPLY as the Windows SDK lays it out (MinGW's headers lack it).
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

DWORD wait_ms(std::chrono::milliseconds t) {
  auto ms = t.count();
  return ms < 1 ? 1 : ms > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(ms);
}

std::uint32_t whole_ms(ULONG rtt) { return rtt < 1 ? 1 : static_cast<std::uint32_t>(rtt); }

// One echo in flight: the system writes into its buffers until its event is set, so
// they live as long as the wait on that event.
struct InFlight {
  explicit InFlight(const asio::any_io_executor& io, HANDLE event) : signalled(io, event) {}
  asio::windows::object_handle signalled;
  char data[kData] = {};
  // One reply with its echoed data, plus the status block the system asks for.
  char reply[sizeof(Icmpv6EchoReply) + sizeof(ICMP_ECHO_REPLY) + kData + 8 + 64] = {};
  sockaddr_in6 from{};
  sockaddr_in6 to{};
  bool v6 = false;
  std::function<void(EchoResult)> done;
};

class WinEchoSocket : public EchoSocket, public std::enable_shared_from_this<WinEchoSocket> {
 public:
  explicit WinEchoSocket(asio::any_io_executor io) : io_(std::move(io)) {}
  ~WinEchoSocket() override {
    for (HANDLE h : handles_)
      if (h != INVALID_HANDLE_VALUE) ::IcmpCloseHandle(h);
  }

  void echo(const IpAddress& dest, std::chrono::milliseconds timeout, std::function<void(EchoResult)> done) override {
    std::lock_guard g(m_);
    if (closed_) return later(std::move(done), {EchoOutcome::no_reply, 0, "closed"});
    HANDLE icmp = handle(dest.v6);
    if (icmp == INVALID_HANDLE_VALUE) return later(std::move(done), {EchoOutcome::unavailable, 0, errors_[dest.v6]});
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return later(std::move(done), {EchoOutcome::no_reply, 0, win::last_error_text()});
    auto op = std::make_shared<InFlight>(io_, event);
    op->v6 = dest.v6;
    op->done = std::move(done);
    DWORD sent = 0;
    if (!dest.v6) {
      IPAddr to;
      std::memcpy(&to, dest.bytes.data(), 4);
      sent = ::IcmpSendEcho2(icmp, event, nullptr, nullptr, to, op->data, kData, nullptr, op->reply,
                             sizeof op->reply, wait_ms(timeout));
    } else {
      op->from.sin6_family = AF_INET6;
      op->to.sin6_family = AF_INET6;
      std::memcpy(&op->to.sin6_addr, dest.bytes.data(), 16);
      sent = ::Icmp6SendEcho2(icmp, event, nullptr, nullptr, &op->from, &op->to, op->data, kData, nullptr,
                              op->reply, sizeof op->reply, wait_ms(timeout));
    }
    // With an event the call returns at once: ERROR_IO_PENDING, the echo is out.
    if (sent == 0 && ::GetLastError() != ERROR_IO_PENDING) {
      EchoResult r{EchoOutcome::no_reply, 0, win::last_error_text()};
      return later(std::move(op->done), std::move(r));
    }
    op->signalled.async_wait([self = shared_from_this(), op](const std::error_code&) { finished(*op); });
  }

  void close() override {
    std::lock_guard g(m_);
    closed_ = true;  // echoes in flight end on their own time-outs; their buffers must outlive them
  }

 private:
  void later(std::function<void(EchoResult)> done, EchoResult r) {
    asio::post(io_, [done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
  }

  // Opened at the family's first echo; a failure is kept and answers every later one.
  HANDLE handle(bool v6) {
    if (!tried_[v6]) {
      tried_[v6] = true;
      handles_[v6] = v6 ? ::Icmp6CreateFile() : ::IcmpCreateFile();
      if (handles_[v6] == INVALID_HANDLE_VALUE) errors_[v6] = win::last_error_text();
    }
    return handles_[v6];
  }

  static void finished(InFlight& op) {
    EchoResult r{EchoOutcome::no_reply, 0, {}};
    if (!op.v6) {
      if (::IcmpParseReplies(op.reply, sizeof op.reply) > 0) {
        auto* reply = reinterpret_cast<ICMP_ECHO_REPLY*>(op.reply);
        if (reply->Status == IP_SUCCESS) r = {EchoOutcome::reply, whole_ms(reply->RoundTripTime), {}};
      }
    } else if (::Icmp6ParseReplies(op.reply, sizeof op.reply) > 0) {
      auto* reply = reinterpret_cast<Icmpv6EchoReply*>(op.reply);
      if (reply->status == IP_SUCCESS) r = {EchoOutcome::reply, whole_ms(reply->round_trip_time), {}};
    }
    op.done(std::move(r));
  }

  asio::any_io_executor io_;
  std::mutex m_;
  bool closed_ = false;
  bool tried_[2] = {false, false};
  HANDLE handles_[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  std::string errors_[2];
};
}  // namespace

std::shared_ptr<EchoSocket> open_echo_socket(const asio::any_io_executor& io) {
  return std::make_shared<WinEchoSocket>(io);
}

}  // namespace velkor::platform
