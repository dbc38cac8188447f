#include "pinger/prober.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "pinger/ping.h"

namespace velkor::pinger {

namespace {
using Clock = std::chrono::steady_clock;

// A value that one of several parties supplies first (an answer, a time-out); the
// waiter resumes on its own executor, never inside the supplier's call.
template <class T>
class First {
 public:
  bool offer(T v) {
    std::function<void()> resume;
    {
      std::lock_guard g(m_);
      if (value_) return false;
      value_ = std::move(v);
      resume = std::move(resume_);
    }
    if (resume) resume();
    return true;
  }
  bool settled() {
    std::lock_guard g(m_);
    return value_.has_value();
  }
  Task<T> wait() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          auto work = asio::make_work_guard(asio::get_associated_executor(handler));
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void()> resume = [h, work]() mutable {
            asio::post(work.get_executor(), [h] { (*h)(); });
            work.reset();
          };
          {
            std::lock_guard g(m_);
            if (!value_) {
              resume_ = std::move(resume);
              return;
            }
          }
          resume();
        },
        asio::use_awaitable);
    std::lock_guard g(m_);
    co_return std::move(*value_);
  }

 private:
  std::mutex m_;
  std::optional<T> value_;
  std::function<void()> resume_;
};

std::chrono::milliseconds left_until(Clock::time_point t) {
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()));
}
}  // namespace

// What the probes under way share, alive while any of them runs.
struct Prober::Shared {
  Shared(ProberLimits l, platform::Resolver r)
      : limits(l), resolver(std::move(r)), lookups(std::max<std::size_t>(l.lookups, 1)) {}
  ProberLimits limits;
  platform::Resolver resolver;
  BlockingPool lookups;
  std::mutex m;
  std::shared_ptr<platform::EchoSocket> socket;  // opened at the first echo, on its loop
  bool closed = false;
  std::size_t under_way = 0;
  std::deque<std::function<void()>> waiting;
};

namespace {
using Shared = Prober::Shared;

// Waits for a turn among the probes under way.
Task<void> enter(Shared& s) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&s](auto handler) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void()> resume = [h, work]() mutable {
          asio::post(work.get_executor(), [h] { (*h)(); });
          work.reset();
        };
        {
          std::lock_guard g(s.m);
          if (s.under_way >= s.limits.probes) {
            s.waiting.push_back(std::move(resume));
            return;
          }
          ++s.under_way;
        }
        resume();
      },
      asio::use_awaitable);
}

void leave(Shared& s) {
  std::function<void()> next;
  {
    std::lock_guard g(s.m);
    if (s.waiting.empty()) {
      --s.under_way;
      return;
    }
    next = std::move(s.waiting.front());  // the turn passes on as it is
    s.waiting.pop_front();
  }
  next();
}

// Leaves the turn however the probe ends.
struct Turn {
  explicit Turn(Shared& shared) : s(shared) {}
  Shared& s;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() { leave(s); }
};

Task<Result<platform::IpAddress>> lookup(Shared& s, const std::string& host, Deadline deadline) {
  // A literal address needs no lookup and no thread.
  if (auto literal = platform::parse_ip_literal(host)) {
    if (literal->v6) co_return fail(kHostNotFound);
    co_return *literal;
  }
  auto found = std::make_shared<First<Result<platform::IpAddress>>>();
  s.lookups.submit([found, host, resolver = s.resolver] {
    if (found->settled()) return;  // its probe stopped waiting before its turn came
    found->offer(first_ipv4(host, resolver));
  });
  // A name server that does not answer holds a lookup thread, never the probe.
  auto until = Clock::now() + s.limits.lookup_wait;
  if (deadline) until = std::min(until, *deadline);
  asio::steady_timer timer(co_await asio::this_coro::executor, until);
  timer.async_wait([found](const std::error_code&) { found->offer(fail(kHostNotFound)); });
  auto r = co_await found->wait();
  timer.cancel();
  co_return r;
}

Task<platform::EchoResult> echo(Shared& s, const platform::IpAddress& dest, std::chrono::milliseconds timeout) {
  const asio::any_io_executor io = co_await asio::this_coro::executor;
  std::shared_ptr<platform::EchoSocket> socket;
  {
    std::lock_guard g(s.m);
    if (s.closed) co_return platform::EchoResult{platform::EchoOutcome::no_reply, 0, "closed"};
    if (!s.socket) s.socket = platform::open_echo_socket(io);
    socket = s.socket;
  }
  auto answer = std::make_shared<First<platform::EchoResult>>();
  socket->echo(dest, timeout, [answer](platform::EchoResult r) { answer->offer(std::move(r)); });
  co_return co_await answer->wait();
}

Task<Result<ProbeFigures>> run_probe(std::shared_ptr<Shared> s, std::string host, std::uint32_t count,
                                     std::chrono::milliseconds timeout, std::chrono::milliseconds spacing,
                                     Deadline deadline) {
  co_await enter(*s);
  Turn turn{*s};
  auto dest = co_await lookup(*s, host, deadline);
  if (!dest) co_return fail(dest.error());
  Samples samples;
  const auto start = Clock::now();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0) {
      asio::steady_timer gap(co_await asio::this_coro::executor, start + i * spacing);
      co_await gap.async_wait(asio::use_awaitable);
    }
    auto wait = timeout;
    if (deadline) wait = std::min(wait, left_until(*deadline));
    if (wait <= std::chrono::milliseconds(0)) {
      samples.emplace_back(std::nullopt);
      continue;
    }
    auto r = co_await echo(*s, *dest, wait);
    if (r.outcome == platform::EchoOutcome::unavailable) co_return fail(kIcmpUnavailable);
    if (r.outcome == platform::EchoOutcome::reply) samples.emplace_back(std::max<std::uint32_t>(r.rtt_ms, 1));
    else samples.emplace_back(std::nullopt);
  }
  auto f = figures_of(std::move(samples));
  if (!f) co_return fail(kNoReply);
  co_return *f;
}

Task<Result<std::uint32_t>> run_measure(std::shared_ptr<Shared> s, std::string host,
                                        std::chrono::milliseconds timeout) {
  co_await enter(*s);
  Turn turn{*s};
  auto dest = co_await lookup(*s, host, std::nullopt);
  if (!dest) co_return fail(dest.error());
  auto r = co_await echo(*s, *dest, timeout);
  switch (r.outcome) {
    case platform::EchoOutcome::reply: co_return std::max<std::uint32_t>(r.rtt_ms, 1);
    case platform::EchoOutcome::unavailable: co_return fail(kIcmpUnavailable);
    case platform::EchoOutcome::no_reply: break;
  }
  co_return fail(kNoReply);
}
}  // namespace

Prober::Prober(ProberLimits limits, platform::Resolver resolver)
    : shared_(std::make_shared<Shared>(limits, std::move(resolver))) {}

Prober::~Prober() {
  std::shared_ptr<platform::EchoSocket> socket;
  {
    std::lock_guard g(shared_->m);
    shared_->closed = true;
    socket = std::move(shared_->socket);
  }
  if (socket) socket->close();
}

std::size_t Prober::lookup_threads() const { return shared_->lookups.threads(); }

Task<Result<ProbeFigures>> Prober::probe(std::string host, std::uint32_t count, std::chrono::milliseconds timeout,
                                         std::chrono::milliseconds spacing, Deadline deadline) {
  return run_probe(shared_, std::move(host), count, timeout, spacing, deadline);
}

Task<Result<std::uint32_t>> Prober::measure(std::string host, std::chrono::milliseconds timeout) {
  return run_measure(shared_, std::move(host), timeout);
}

}  // namespace velkor::pinger
