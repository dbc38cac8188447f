#pragma once
// The engine setup's options as this run's configuration sets them (install and
// connect share them), and the headless host's test knobs for them.
#include "app/context.h"
#include "wiresock/install.h"

namespace velkor::app {

wiresock::SetupOptions setup_options(const Config& config);

// Test knobs of the headless host only (never read by the product): environment
// variables VELKOR_TEST_INSTALLER_SHA256 (the stand-in installer's digest),
// VELKOR_TEST_ENGINE_READY_INTERVAL_MS, VELKOR_TEST_CONNECT_WAIT_MS,
// VELKOR_TEST_CONNECT_POLL_MS, VELKOR_TEST_WATCH_INTERVAL_MS and
// VELKOR_TEST_RECONNECT_BACKOFF_MS (six waits in ms, comma-separated); setup_options
// itself reads VELKOR_TEST_DOWNLOAD_STALL_MS and VELKOR_TEST_DOWNLOAD_MAX_BYTES. A value
// that is not usable leaves the default.
void apply_engine_test_knobs(Config& config);

}  // namespace velkor::app
