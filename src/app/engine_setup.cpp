#include "app/engine_setup.h"

#include <cstdlib>

#include "common/text.h"
#include "platform/paths.h"

namespace velkor::app {

namespace {

void read_ms(const char* name, std::chrono::milliseconds& into) {
  auto v = platform::environment_variable(name);
  if (!v || v->empty()) return;
  char* end = nullptr;
  long long ms = std::strtoll(v->c_str(), &end, 10);
  if (*end == '\0' && ms > 0) into = std::chrono::milliseconds(ms);
}

// Six waits, comma-separated; anything else leaves the product's waits.
void read_backoff(const char* name, std::vector<std::chrono::milliseconds>& into) {
  auto v = platform::environment_variable(name);
  if (!v) return;
  std::vector<std::chrono::milliseconds> waits;
  for (const auto& piece : text::split_list(*v, ',')) {
    char* end = nullptr;
    long long ms = std::strtoll(piece.c_str(), &end, 10);
    if (*end != '\0' || ms < 0) return;
    waits.emplace_back(ms);
  }
  if (waits.size() == into.size()) into = std::move(waits);
}

}  // namespace

wiresock::SetupOptions setup_options(const Config& config) {
  wiresock::SetupOptions o;
  if (!config.installer_sha256.empty()) o.expected_sha256 = config.installer_sha256;
  o.ready_interval = config.engine_ready_interval;
#if VELKOR_TEST_HOOKS
  // Read here rather than kept in Config: only the setup's tests bound the download tighter.
  read_ms("VELKOR_TEST_DOWNLOAD_STALL_MS", o.download_limits.stall);
  if (auto v = platform::environment_variable("VELKOR_TEST_DOWNLOAD_MAX_BYTES")) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(v->c_str(), &end, 10);
    if (!v->empty() && *end == '\0' && n > 0) o.download_limits.max_bytes = n;
  }
#endif
  return o;
}

void apply_engine_test_knobs([[maybe_unused]] Config& config) {
#if VELKOR_TEST_HOOKS
  if (auto d = platform::environment_variable("VELKOR_TEST_INSTALLER_SHA256")) config.installer_sha256 = *d;
  read_ms("VELKOR_TEST_ENGINE_READY_INTERVAL_MS", config.engine_ready_interval);
  read_ms("VELKOR_TEST_CONNECT_WAIT_MS", config.connect_wait);
  read_ms("VELKOR_TEST_CONNECT_POLL_MS", config.connect_poll);
  read_ms("VELKOR_TEST_WATCH_INTERVAL_MS", config.watch_interval);
  read_ms("VELKOR_TEST_START_RETRY_MS", config.start_retry);
  read_ms("VELKOR_TEST_START_WAIT_MS", config.start_wait);
  read_backoff("VELKOR_TEST_RECONNECT_BACKOFF_MS", config.reconnect_backoff);
#endif
}

}  // namespace velkor::app
