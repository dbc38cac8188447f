#pragma once
// Follows the system's sleep and network changes for the core's tunnel: once things
// settled, the tunnel's watch looks at once and handles a drop in its own way.
#include <memory>

#include "app/context.h"

namespace velkor::app {

class Wake {
 public:
  // Starts the system watch; where none can start the core runs without it (logged).
  explicit Wake(Context& ctx);
  // Stops the system watch and any pending look before the state goes.
  ~Wake();
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Test knob read by velkor-headless only: VELKOR_TEST_WAKE_SETTLE_MS shortens the
// settle time (product: 4000).
void apply_wake_test_knob(Config& config);

}  // namespace velkor::app
