#pragma once
// Drives a real velkor-headless process over its JSON-lines protocol.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/piped_child.h"
#include "support/test_paths.h"

namespace velkor::testing {

struct HeadlessOptions {
  std::filesystem::path data_dir;
  std::string api_base = "http://127.0.0.1:9";  // nothing listens there
  // Extra environment entries, NAME=value in UTF-8; HOME and XDG folders point into data_dir's parent by default.
  std::vector<std::string> env = {};
  // Prepended to PATH (the stand-in engine tools live there).
  std::vector<std::filesystem::path> path_prefix = {};
  bool inherit_path = true;
  // After the options the client always passes (--data-dir, --api-base).
  std::vector<std::string> extra_args = {};
};

// The velkor-headless under test, and its name when copied elsewhere.
inline const std::filesystem::path kHeadlessProgram = VELKOR_HEADLESS_BIN;
#ifdef _WIN32
inline constexpr const char* kHeadlessFileName = "velkor-headless.exe";
#else
inline constexpr const char* kHeadlessFileName = "velkor-headless";
#endif

// What a test's velkor-headless is started with: the test's environment with its
// own HOME, XDG folders, PATH and engine download address, then opts.env.
std::vector<std::string> headless_environment(const HeadlessOptions& opts);
std::vector<std::string> headless_arguments(const HeadlessOptions& opts);

class Headless {
 public:
  explicit Headless(HeadlessOptions opts);
  ~Headless();

  // Sends a command and waits for its answer; other lines are kept for later inspection.
  json call(const std::string& cmd, const json& args = nullptr,
            std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Sends a command without waiting; returns its id.
  int send(const std::string& cmd, const json& args = nullptr);
  json wait_reply(int id, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void send_raw(const std::string& line);
  void tray(const std::string& what);
  // Every non-reply line seen so far (events, tray tooltips).
  std::vector<json> notices();
  // Waits for a line matching pred among the notices.
  std::optional<json> wait_notice(const std::function<bool(const json&)>& pred,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Closes stdin and waits for the exit code.
  int close_and_wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Kills it outright (SIGKILL, TerminateProcess) and waits for its end.
  int kill_and_wait() {
    child_->kill();
    return close_and_wait();
  }
  std::string stderr_text();
  // Ids of the answers read so far, in the order they arrived.
  const std::vector<int>& answer_order() const { return order_; }
  long pid() const { return child_->pid(); }

 private:
  bool read_line(std::string& line, std::chrono::milliseconds timeout);
  void pump(std::chrono::milliseconds timeout);
  std::filesystem::path err_file_;
  std::unique_ptr<PipedChild> child_;
  std::string buf_;
  std::map<int, json> replies_;
  std::vector<json> notices_;
  std::vector<int> order_;
  int next_id_ = 1;
  std::optional<int> exit_code_;
};

}  // namespace velkor::testing
