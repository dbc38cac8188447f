#pragma once
// The update service: a signed manifest, a streamed download checked against the
// build-time minisign key, then either an atomic replacement of the program's own file
// (Linux) or, on Windows, the signed setup program itself started with an administrator's
// rights in its silent update mode (the program lives in a folder only they may change).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/download.h"
#include "platform/digest.h"

namespace velkor::shell::update {

struct Settings {
  std::string endpoint;        // manifest address
  std::string pubkey_base64;   // base64 of the minisign public key file
  std::string current_version;
  std::string platform;        // manifest key: platform::release_platform()
  std::filesystem::path target;  // the file an update replaces (the program itself)
  bool allow_plain_http = false;  // only test runs against a loopback server
  // The package download's bounds: the same cap and stall limit as the engine download.
  platform::DownloadLimits package_limits;
  // Windows: the package is the setup program, downloaded into `downloads` (the user's
  // data folder) and started through `start_setup` (the elevated start; tests stand in).
  bool install_by_setup = false;
  std::filesystem::path downloads;
  std::function<Result<void>(const std::filesystem::path&, const std::vector<std::string>&)> start_setup;
};

// What the setup program is started with: silent, the program's own update.
inline const std::vector<std::string> kSetupUpdateArgs{"/S", "/UPDATE"};

// The built-in settings; VELKOR_TEST_UPDATE_ENDPOINT / VELKOR_TEST_UPDATE_PUBKEY replace
// endpoint and key only while VELKOR_TEST_MODE=1 is set as well.
Settings default_settings();

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // pre-release tag, empty for a release
};
// "1.2.3", "v1.2.3", "1.2.3-beta.1" (build metadata after "+" is ignored).
std::optional<Version> parse_version(std::string_view text);
// Semantic-version order: negative, zero or positive.
int compare_versions(const Version& a, const Version& b);

struct Available {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // the .minisig file text
};

// The manifest's entry for platform when its version is newer than current.
Result<std::optional<Available>> read_manifest(std::string_view body, std::string_view current,
                                              std::string_view platform);

struct Progress {
  enum Kind { started, chunk, finished } kind;
  std::optional<std::uint64_t> length;  // Started: total when announced; chunk: its size
};
using ProgressFn = std::function<void(const Progress&)>;

// A verified package and, for a setup program, the hold that keeps it as verified.
struct Staged {
  std::filesystem::path file;
  std::shared_ptr<platform::HeldFile> hold;
  operator const std::filesystem::path&() const { return file; }  // NOLINT(google-explicit-constructor)
};

class Updater {
 public:
  explicit Updater(Settings s) : s_(std::move(s)) {}
  const Settings& settings() const { return s_; }

  // Nothing when the running version is current.
  Result<std::optional<Available>> check();
  // Downloads (beside the target, or into `downloads` for a setup program) and verifies;
  // the staged file is returned only when its signature holds, otherwise it is gone. A
  // setup program stays held from the check on, so it cannot be swapped before its start.
  Result<Staged> download(const Available& a, const ProgressFn& progress);
  // Replaces the target with a verified staged file, keeping it executable; or starts the
  // setup program, which quits this copy and starts the new one. On failure (a declined
  // prompt among them) the installed version is untouched and the text says so.
  Result<void> install(const Staged& staged);

 private:
  Settings s_;
};

}  // namespace velkor::shell::update
