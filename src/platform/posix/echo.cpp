// Many echoes on one socket per family, read on the I/O loop.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "platform/icmp.h"
#include "platform/posix/icmp_wire.h"

namespace velkor::platform {

namespace {
using clock = std::chrono::steady_clock;

class PosixEchoSocket : public EchoSocket, public std::enable_shared_from_this<PosixEchoSocket> {
 public:
  explicit PosixEchoSocket(asio::any_io_executor io)
      : io_(std::move(io)), id_(static_cast<std::uint16_t>(std::random_device{}())) {
    std::uint16_t start = static_cast<std::uint16_t>(std::random_device{}());
    next_seq_[0] = start;
    next_seq_[1] = start;
  }
  ~PosixEchoSocket() override { close(); }

  void echo(const IpAddress& dest, std::chrono::milliseconds timeout, std::function<void(EchoResult)> done) override {
    std::unique_lock g(m_);
    if (closed_) return later(std::move(done), {EchoOutcome::no_reply, 0, "closed"});
    Family& f = family(dest.v6);
    if (!f.fd) return later(std::move(done), {EchoOutcome::unavailable, 0, f.error});
    auto seq = free_sequence(dest.v6);
    if (!seq) return later(std::move(done), {EchoOutcome::no_reply, 0, "too many echoes in flight"});

    std::uint8_t pkt[8 + wire::kData];
    wire::fill_request(pkt, dest.v6, id_, *seq);
    sockaddr_storage ss{};
    const socklen_t slen = wire::socket_address(dest, ss);
    const auto start = clock::now();
    if (::sendto(f.fd->native_handle(), pkt, sizeof pkt, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), slen) < 0)
      return later(std::move(done), {EchoOutcome::no_reply, 0, std::strerror(errno)});

    const Key key{dest.v6, *seq};
    const std::uint64_t ticket = ++tickets_;
    auto timer = std::make_shared<asio::steady_timer>(io_, timeout);
    timer->async_wait([self = shared_from_this(), key, ticket](const std::error_code&) { self->expire(key, ticket); });
    pending_.emplace(key, Pending{start, ticket, std::move(timer), std::move(done)});
    if (!f.reading) read(dest.v6);
  }

  void close() override {
    std::vector<std::function<void(EchoResult)>> ended;
    {
      std::lock_guard g(m_);
      if (closed_) return;
      closed_ = true;
      for (auto& [key, p] : pending_) {
        p.timer->cancel();
        ended.push_back(std::move(p.done));
      }
      pending_.clear();
      for (auto& f : families_)
        if (f.fd) {
          std::error_code ec;
          f.fd->close(ec);
        }
    }
    for (auto& done : ended) asio::post(io_, [done = std::move(done)] { done({EchoOutcome::no_reply, 0, "closed"}); });
  }

 private:
  using Key = std::pair<bool, std::uint16_t>;  // family (v6), sequence number
  struct Pending {
    clock::time_point start;
    std::uint64_t ticket = 0;  // tells this echo from a later one on the same sequence number
    std::shared_ptr<asio::steady_timer> timer;
    std::function<void(EchoResult)> done;
  };
  struct Family {
    bool tried = false;
    bool raw = false;
    bool reading = false;
    std::optional<asio::posix::stream_descriptor> fd;
    std::string error;
  };

  void later(std::function<void(EchoResult)> done, EchoResult r) {
    asio::post(io_, [done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
  }

  // Opened at the family's first echo; a failure is kept and answers every later one.
  Family& family(bool v6) {
    Family& f = families_[v6 ? 1 : 0];
    if (f.tried) return f;
    f.tried = true;
    const int domain = v6 ? AF_INET6 : AF_INET;
    const int proto = v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
    int fd = ::socket(domain, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, proto);  // allowed by ping_group_range
    if (fd < 0) {
      int first = errno;
      fd = ::socket(domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, proto);  // needs CAP_NET_RAW
      if (fd < 0) {
        f.error = std::strerror(errno == EPERM ? first : errno);
        return f;
      }
      f.raw = true;
    }
    f.fd.emplace(io_, fd);
    return f;
  }

  std::optional<std::uint16_t> free_sequence(bool v6) {
    std::uint16_t& next = next_seq_[v6 ? 1 : 0];
    for (int i = 0; i < 0x10000; ++i) {
      std::uint16_t seq = next++;
      if (pending_.find(Key{v6, seq}) == pending_.end()) return seq;
    }
    return std::nullopt;
  }

  // Under the lock: one wait for the socket to become readable while echoes are in flight.
  void read(bool v6) {
    Family& f = families_[v6 ? 1 : 0];
    f.reading = true;
    f.fd->async_wait(asio::posix::stream_descriptor::wait_read,
                     [self = shared_from_this(), v6](const std::error_code& ec) { self->readable(v6, ec); });
  }

  void readable(bool v6, const std::error_code& ec) {
    std::vector<std::pair<std::function<void(EchoResult)>, EchoResult>> answered;
    {
      std::lock_guard g(m_);
      Family& f = families_[v6 ? 1 : 0];
      f.reading = false;
      if (closed_ || ec || !f.fd) return;
      const bool strip_ip = f.raw && !v6;  // raw IPv4 sockets deliver the IP header too
      std::uint8_t buf[1500];
      for (;;) {
        ssize_t n = ::recv(f.fd->native_handle(), buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
          if (errno == EINTR) continue;
          break;  // EAGAIN: all read; any other error belongs to no echo in particular
        }
        const auto got = clock::now();
        const std::uint8_t* m = buf;
        auto len = static_cast<std::size_t>(n);
        if (strip_ip) {
          if (len < 20) continue;
          std::size_t ihl = static_cast<std::size_t>(buf[0] & 0x0f) * 4;
          if (ihl < 20 || len < ihl) continue;
          m += ihl;
          len -= ihl;
        }
        auto a = wire::answer_of(m, len, v6, f.raw, id_);
        if (!a) continue;
        auto it = pending_.find(Key{v6, a->seq});
        if (it == pending_.end()) continue;
        it->second.timer->cancel();
        EchoResult r{EchoOutcome::no_reply, 0, {}};
        if (!a->error) {
          auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(got - it->second.start).count();
          r = {EchoOutcome::reply, static_cast<std::uint32_t>(ms < 1 ? 1 : ms), {}};
        }
        answered.emplace_back(std::move(it->second.done), std::move(r));
        pending_.erase(it);
      }
      if (has_pending(v6)) read(v6);
    }
    for (auto& [done, r] : answered) done(std::move(r));
  }

  bool has_pending(bool v6) const {
    auto it = pending_.lower_bound(Key{v6, 0});
    return it != pending_.end() && it->first.first == v6;
  }

  void expire(Key key, std::uint64_t ticket) {
    std::function<void(EchoResult)> done;
    {
      std::lock_guard g(m_);
      auto it = pending_.find(key);
      if (it == pending_.end() || it->second.ticket != ticket) return;
      done = std::move(it->second.done);
      pending_.erase(it);
    }
    done({EchoOutcome::no_reply, 0, {}});
  }

  asio::any_io_executor io_;
  const std::uint16_t id_;  // matched on raw sockets only
  std::mutex m_;
  bool closed_ = false;
  Family families_[2];
  std::uint16_t next_seq_[2] = {0, 0};
  std::uint64_t tickets_ = 0;
  std::map<Key, Pending> pending_;
};
}  // namespace

std::shared_ptr<EchoSocket> open_echo_socket(const asio::any_io_executor& io) {
  return std::make_shared<PosixEchoSocket>(io);
}

}  // namespace velkor::platform
