// The strict JSON reader on one object of many keys (10k, 100k, 1M): its time beside
// the library's own unordered reader (a map, no duplicate check) in the same run. Up to
// the 10,000-member limit it grows linearly; past it the object is refused at the
// 10,001st key, so its time stays flat however many keys follow.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/json.h"

namespace {
using Clock = std::chrono::steady_clock;

std::string many_keys(std::size_t n) {
  std::string s = "{";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += "\"k" + std::to_string(i) + "\":0";
  }
  return s + "}";
}

template <class F>
double best_ms(F f, int rounds) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  std::printf("%10s %12s %12s %12s %8s\n", "keys", "bytes", "strict_ms", "library_ms", "ratio");
  for (std::size_t n : {std::size_t{10'000}, std::size_t{100'000}, std::size_t{1'000'000}}) {
    const std::string text = many_keys(n);
    const int rounds = n >= 1'000'000 ? 3 : 7;
    double strict = best_ms([&] { (void)velkor::parse_json_strict(text); }, rounds);
    double library = best_ms([&] { (void)nlohmann::json::parse(text); }, rounds);
    std::printf("%10zu %12zu %12.1f %12.1f %8.2f\n", n, text.size(), strict, library, strict / library);
  }
  return 0;
}
