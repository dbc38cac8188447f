// Coroutine shapes a compiler has got wrong in this code before: awaits in an if's
// condition and in a co_return, a braced temporary built inside a co_await's argument,
// and a temporary that owns something across a suspension. Built with the sanitizers
// where the toolchain has them: a miscompile shows as a crash, a sanitizer report, or an
// object destroyed twice or too early in the counts below.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "runtime/runtime.h"

namespace velkor::testing {
namespace {
using namespace std::chrono_literals;

// Counts its live copies and notices a use or a destruction after its end. Its text is
// longer than any small-string buffer, so a double destruction is also a double free.
struct Tracked {
  static constexpr unsigned kAlive = 0xA11FEu, kDead = 0xDEADu;
  static inline std::atomic<int> live{0};
  static inline std::atomic<int> faults{0};

  std::string text;
  unsigned state = kAlive;

  explicit Tracked(std::string t) : text(std::move(t)) { ++live; }
  Tracked(const Tracked& o) : text(o.text) {
    seen(o);
    ++live;
  }
  Tracked(Tracked&& o) noexcept : text(std::move(o.text)) {
    seen(o);
    ++live;
  }
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() {
    seen(*this);
    state = kDead;
    --live;
  }
  static void seen(const Tracked& t) {
    if (t.state != kAlive) ++faults;
  }
  const std::string& read() const {
    seen(*this);
    return text;
  }
};

const std::string kLong(64, 'x');

// Runs `rounds` copies of a task at once on a small runtime and returns their results.
template <class T, class Make>
std::vector<T> run_all(int rounds, Make make) {
  Runtime rt(2, 8);
  std::vector<std::promise<T>> done(rounds);
  for (int i = 0; i < rounds; ++i) rt.spawn(make(rt, i), [&done, i](T v) { done[i].set_value(std::move(v)); });
  std::vector<T> out;
  for (auto& d : done) out.push_back(d.get_future().get());
  rt.join();
  return out;
}

class CoroutineShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracked::live = 0;
    Tracked::faults = 0;
  }
  void TearDown() override {
    EXPECT_EQ(Tracked::live.load(), 0) << "an object was destroyed twice, or never";
    EXPECT_EQ(Tracked::faults.load(), 0) << "an object was used or destroyed after its end";
  }
};

Task<bool> take_turn(Runtime& rt, bool mine) {
  co_return co_await rt.blocking([mine] { return mine; });
}

Task<Result<std::string>> run_step(Runtime& rt, Tracked what) {
  co_return co_await rt.blocking([&] { return Result<std::string>(what.read() + ":done"); });
}

// The shape of a connect that first takes its turn: an await in the if's condition, an
// early co_return beside it, and a co_return of an await.
Task<Result<std::string>> step_in_turn(Runtime& rt, bool mine, const Tracked& what) {
  if (!co_await take_turn(rt, mine)) co_return fail("overtaken: " + what.read());
  co_return co_await run_step(rt, what);
}

Task<std::string> step_text(Runtime& rt, bool mine, const Tracked& what) {
  auto r = co_await step_in_turn(rt, mine, what);
  co_return r ? *r : "error: " + r.error();
}

TEST_F(CoroutineShapes, AwaitInsideIfConditionAndCoReturnOfAwait) {
  const Tracked what{kLong};
  auto out = run_all<std::string>(40, [&](Runtime& rt, int i) { return step_text(rt, i % 2 == 0, what); });
  for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], i % 2 == 0 ? kLong + ":done" : "error: overtaken: " + kLong) << i;
}

// The shape of the watch's give-up: the argument is built in braces inside co_await.
Task<std::string> give_up(Runtime& rt, Tracked why, int attempts) {
  co_await Runtime::sleep(1ms);
  auto told = co_await rt.blocking([&] { return why.read() + "/" + std::to_string(attempts); });
  co_return told;
}

Task<std::string> give_up_braced(Runtime& rt, int i) {
  co_return co_await give_up(rt, Tracked{kLong + std::to_string(i)}, i);
}

TEST_F(CoroutineShapes, BracedTemporaryInsideCoAwaitArgument) {
  auto out = run_all<std::string>(40, [](Runtime& rt, int i) { return give_up_braced(rt, i); });
  for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], kLong + std::to_string(i) + "/" + std::to_string(i));
}

// The shape of the engine setup's wait: the only owner of what the blocking call reads is
// a temporary (the lambda, or an object whose member is called with an await's result)
// that must outlive the suspension and then end once.
struct Adder {
  std::shared_ptr<Tracked> held;
  std::string add(const std::string& tail) const { return held->read() + tail; }
};

Task<std::string> read_through_temporaries(Runtime& rt, int i) {
  auto owned = std::make_shared<Tracked>(kLong + std::to_string(i));
  std::weak_ptr<Tracked> watch = owned;
  auto first = co_await rt.blocking([held = std::move(owned)] {
    std::this_thread::sleep_for(1ms);
    return held->read();
  });
  if (!watch.expired()) co_return "the waited call's owner outlived its statement";
  auto second = Adder{std::make_shared<Tracked>(first)}.add(co_await rt.blocking([] { return std::string("+"); }));
  co_return second;
}

TEST_F(CoroutineShapes, TemporaryOwningAResourceAcrossASuspension) {
  auto out = run_all<std::string>(40, [](Runtime& rt, int i) { return read_through_temporaries(rt, i); });
  for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], kLong + std::to_string(i) + "+");
}

}  // namespace
}  // namespace velkor::testing
