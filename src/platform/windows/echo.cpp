// Many echoes at once through IcmpSendEcho2, each with an event the I/O loop waits on.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <algorithm>
#include <asio/post.hpp>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/icmp.h"
#include "platform/windows/icmp_reply.h"
#include "platform/windows/win.h"

namespace velkor::platform {

namespace {
using namespace icmp_reply;

// One echo in flight: the system writes into its buffers until its event is set, so
// they live until the waiter has seen that event.
struct InFlight {
  HANDLE event = nullptr;
  char data[kData] = {};
  // One reply with its echoed data, plus the status block the system asks for.
  char reply[kReplyBytes] = {};
  sockaddr_in6 from{};
  sockaddr_in6 to{};
  bool v6 = false;
  std::function<void(EchoResult)> done;  // empty once answered (a close answers early)
};

struct Waiting {
  IpAddress dest;
  std::chrono::milliseconds timeout;
  std::function<void(EchoResult)> done;
};

// Echoes go out with IcmpSendEcho2 and an event each; one thread of the socket's own waits
// on up to 63 of those events at once (the rest wait their turn in order) and hands each
// answer to the loop. Not the system's thread-pool waits (RegisterWaitForSingleObject):
// Wine's wait queue asserts under many short waits, which ended the process.
class WinEchoSocket : public EchoSocket {
 public:
  explicit WinEchoSocket(asio::any_io_executor io) : io_(std::move(io)) {
    wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    waiter_ = std::thread([this] { wait_loop(); });
  }
  ~WinEchoSocket() override {
    {
      std::lock_guard g(m_);
      closed_ = true;
      ending_ = true;
    }
    ::SetEvent(wake_);
    waiter_.join();
    for (HANDLE h : handles_)
      if (h != INVALID_HANDLE_VALUE) ::IcmpCloseHandle(h);
    ::CloseHandle(wake_);
  }

  void echo(const IpAddress& dest, std::chrono::milliseconds timeout, std::function<void(EchoResult)> done) override {
    std::lock_guard g(m_);
    if (closed_) return later(std::move(done), {EchoOutcome::no_reply, 0, "closed"});
    if (flying_.size() >= kMaxFlying) {
      waiting_.push_back({dest, timeout, std::move(done)});
      return;
    }
    send_locked(dest, timeout, std::move(done));
  }

  void close() override {
    std::lock_guard g(m_);
    closed_ = true;
    for (auto& op : flying_)
      if (op->done) later(std::exchange(op->done, nullptr), {EchoOutcome::no_reply, 0, "closed"});
    for (auto& w : waiting_) later(std::move(w.done), {EchoOutcome::no_reply, 0, "closed"});
    waiting_.clear();
  }

 private:
  // WaitForMultipleObjects takes 64 handles; one is the wake-up event.
  static constexpr std::size_t kMaxFlying = MAXIMUM_WAIT_OBJECTS - 1;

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

  void send_locked(const IpAddress& dest, std::chrono::milliseconds timeout, std::function<void(EchoResult)> done) {
    HANDLE icmp = handle(dest.v6);
    if (icmp == INVALID_HANDLE_VALUE) return later(std::move(done), {EchoOutcome::unavailable, 0, errors_[dest.v6]});
    auto op = std::make_unique<InFlight>();
    op->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!op->event) return later(std::move(done), {EchoOutcome::no_reply, 0, win::last_error_text()});
    op->v6 = dest.v6;
    op->done = std::move(done);
    DWORD sent = 0;
    if (!dest.v6) {
      IPAddr to;
      std::memcpy(&to, dest.bytes.data(), 4);
      sent = ::IcmpSendEcho2(icmp, op->event, nullptr, nullptr, to, op->data, kData, nullptr, op->reply,
                             sizeof op->reply, wait_ms(timeout));
    } else {
      op->from.sin6_family = AF_INET6;
      op->to.sin6_family = AF_INET6;
      std::memcpy(&op->to.sin6_addr, dest.bytes.data(), 16);
      sent = ::Icmp6SendEcho2(icmp, op->event, nullptr, nullptr, &op->from, &op->to, op->data, kData, nullptr,
                              op->reply, sizeof op->reply, wait_ms(timeout));
    }
    // With an event the call returns at once: ERROR_IO_PENDING, the echo is out.
    if (sent == 0 && ::GetLastError() != ERROR_IO_PENDING) {
      EchoResult r{EchoOutcome::no_reply, 0, win::last_error_text()};
      ::CloseHandle(op->event);
      return later(std::move(op->done), std::move(r));
    }
    flying_.push_back(std::move(op));
    ::SetEvent(wake_);
  }

  void wait_loop() {
    std::vector<HANDLE> events;
    for (;;) {
      {
        std::lock_guard g(m_);
        // Ending: once no echo may still write into its buffers.
        if (ending_ && flying_.empty()) return;
        events.assign(1, wake_);
        for (auto& op : flying_) events.push_back(op->event);
      }
      const DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, INFINITE);
      if (r == WAIT_FAILED) {
        ::Sleep(10);
        continue;
      }
      const DWORD at = r - WAIT_OBJECT_0;
      if (at == 0 || at >= events.size()) continue;
      std::unique_ptr<InFlight> op;
      std::lock_guard g(m_);
      auto it = std::find_if(flying_.begin(), flying_.end(), [&](auto& f) { return f->event == events[at]; });
      if (it == flying_.end()) continue;
      op = std::move(*it);
      flying_.erase(it);
      if (op->done) later(std::exchange(op->done, nullptr), parse(*op));
      ::CloseHandle(op->event);
      while (!waiting_.empty() && flying_.size() < kMaxFlying && !closed_) {
        Waiting w = std::move(waiting_.front());
        waiting_.pop_front();
        send_locked(w.dest, w.timeout, std::move(w.done));
      }
    }
  }

  static EchoResult parse(InFlight& op) {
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
    return r;
  }

  asio::any_io_executor io_;
  std::mutex m_;
  bool closed_ = false;
  bool ending_ = false;
  bool tried_[2] = {false, false};
  HANDLE handles_[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  std::string errors_[2];
  std::vector<std::unique_ptr<InFlight>> flying_;
  std::deque<Waiting> waiting_;
  HANDLE wake_ = nullptr;
  std::thread waiter_;
};
}  // namespace

std::shared_ptr<EchoSocket> open_echo_socket(const asio::any_io_executor& io) {
  return std::make_shared<WinEchoSocket>(io);
}

}  // namespace velkor::platform
