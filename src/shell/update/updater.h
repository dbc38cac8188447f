#pragma once
// The update service: a signed manifest, a streamed download checked against the
// build-time minisign key, and an atomic replacement of the program's own file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/download.h"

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
};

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

class Updater {
 public:
  explicit Updater(Settings s) : s_(std::move(s)) {}
  const Settings& settings() const { return s_; }

  // Nothing when the running version is current.
  Result<std::optional<Available>> check();
  // Downloads beside the target and verifies; the staged file is returned only
  // when its signature holds, otherwise it is gone.
  Result<std::filesystem::path> download(const Available& a, const ProgressFn& progress);
  // Replaces the target with a verified staged file, keeping it executable.
  Result<void> install(const std::filesystem::path& staged);

 private:
  Settings s_;
};

}  // namespace velkor::shell::update
