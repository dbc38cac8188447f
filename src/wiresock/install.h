#pragma once
// Installing the connection engine: the "ensure" step, the setup (download, digest
// check, elevated silent install, readiness wait) and its "setup-progress" events.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/events.h"
#include "common/json.h"
#include "common/result.h"
#include "runtime/runtime.h"
#include "platform/digest.h"
#include "build_config.h"
#include "platform/download.h"

namespace velkor::wiresock {

inline constexpr const char* kPlatformTag = "x64";
// The installer's address and published digest, release settings (CMakeLists.txt): the
// vendor's 3.4.8.1 x64 installer unless a release names another.
inline constexpr const char* kInstallerSha256 = build::kEngineSha256;
inline constexpr const char* kDownloadAddress = build::kEngineUrl;
inline constexpr const char* kDownloadOverrideVar = "VELKOR_WIRESOCK_URL";
inline constexpr const char* kDownloadUserAgent = "Velkor-Desktop/1.2.1";
inline constexpr const char* kInstallerFileName = "wiresock-setup.exe";

struct SetupProgress {
  std::string stage;  // downloading, verifying, installing, done, error, cancelled
  float progress = 0;
  std::string message;
};

// {stage, progress, message}; progress written as the shortest text of the single
// precision value, null when it is not finite.
json setup_progress_json(const SetupProgress& p);

struct SetupOptions {
  std::string expected_sha256 = kInstallerSha256;
  int ready_probes = 20;
  std::chrono::milliseconds ready_interval{500};
  platform::DownloadLimits download_limits;  // 512 MiB, 30 s without a byte
};

// The override's value unchanged when it is set to valid UTF-8 text, else the built-in address.
std::string download_address(const char* override_value);
std::string download_address();

// Same digest ignoring ASCII case; texts of different length never match.
bool digest_matches(std::string_view computed, std::string_view expected);

// The script that starts the installer elevated and exits with its code.
std::string installer_script(const std::filesystem::path& installer);

// Runs the checked bytes: copies the held file into a new private folder beside
// `installer`, hashing the bytes as they are written, and starts the copy elevated only
// when they still match `expected_sha256` (a file rewritten in place since its check does
// not); waits for its exit code. The step's message when they differ or it cannot start.
// The copy and its folder are removed afterwards.
Result<int> run_checked_installer(platform::HeldFile& held, const std::filesystem::path& installer,
                                  std::string_view expected_sha256);

// Downloads, verifies, installs and waits for readiness (options taken by value: the
// task may outlive the caller's expression); the console client's path
// or the failing step's message. Sends one "done", "error" or "cancelled" event at the end.
// One setup runs at a time in the process: a call made while one runs sends no
// events, leaves the installer file alone and returns the running one's outcome.
Task<Result<std::string>> run_engine_setup(EventSink& events, Runtime& runtime, SetupOptions options);

// The same setup with an installer file the player picked in place of the download (for
// networks where the vendor's site is filtered): no "downloading" event; the file is
// checked against the same digest, refused when it differs, and never removed.
Task<Result<std::string>> install_from_file(EventSink& events, Runtime& runtime, SetupOptions options,
                                            std::filesystem::path installer);

// Stops the running setup if its installer has not started yet: a download ends within
// about a second and its partial file is removed; the setup then fails with the cancel
// message and a "cancelled" event. False when none runs or the installer already runs.
bool cancel_engine_setup();

// The console client's path when the engine is ready, else the setup's outcome; while
// a setup runs, its outcome without a probe of a half-installed engine.
Task<Result<std::string>> ensure_engine(EventSink& events, Runtime& runtime, SetupOptions options);

}  // namespace velkor::wiresock
