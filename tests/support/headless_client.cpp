#include "support/headless_client.h"

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace velkor::testing {
namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

std::vector<std::string> headless_environment(const HeadlessOptions& opts) {
  fs::path home = opts.data_dir.parent_path() / "home";
  fs::create_directories(home);

  std::string path_value;
  for (const auto& p : opts.path_prefix) path_value += platform::path_utf8(p) + kPathListSeparator;
  if (opts.inherit_path) {
    auto p = platform::environment_variable("PATH");
#ifdef _WIN32
    path_value += p ? *p : "C:\\windows\\system32";
#else
    path_value += p ? *p : "/usr/bin:/bin";
#endif
  }
  std::vector<std::string> env;
  for (auto& kv : current_environment()) {
    if (sets_variable(kv, "PATH") || sets_variable(kv, "HOME") || kv.rfind("XDG_", 0) == 0 ||
        sets_variable(kv, "VELKOR_WIRESOCK_URL"))
      continue;
    env.push_back(std::move(kv));
  }
  env.push_back("PATH=" + path_value);
  env.push_back("HOME=" + platform::path_utf8(home));
  env.push_back("XDG_CONFIG_HOME=" + platform::path_utf8(home / ".config"));
  env.push_back("XDG_DATA_HOME=" + platform::path_utf8(home / ".local/share"));
  // The engine download never leaves the machine: a test that serves no installer
  // gets an address where nothing listens.
  bool url_given = false;
  for (const auto& e : opts.env) url_given = url_given || sets_variable(e, "VELKOR_WIRESOCK_URL");
  if (!url_given) env.push_back("VELKOR_WIRESOCK_URL=http://127.0.0.1:9/");
  // A test's own entry replaces an inherited one of the same name.
  for (const auto& e : opts.env) {
    auto name = std::string_view(e).substr(0, e.find('='));
    std::erase_if(env, [&](const std::string& kv) { return sets_variable(kv, name); });
    env.push_back(e);
  }
  return env;
}

std::vector<std::string> headless_arguments(const HeadlessOptions& opts) {
  std::vector<std::string> args = {platform::path_utf8(kHeadlessProgram), "--data-dir",
                                   platform::path_utf8(opts.data_dir), "--api-base", opts.api_base};
  args.insert(args.end(), opts.extra_args.begin(), opts.extra_args.end());
  return args;
}

Headless::Headless(HeadlessOptions opts) {
  err_file_ = opts.data_dir.parent_path() / ("headless-stderr-" + std::to_string(reinterpret_cast<uintptr_t>(this)) +
                                             "-" + std::to_string(clock::now().time_since_epoch().count()) + ".txt");
  child_ = std::make_unique<PipedChild>(kHeadlessProgram, headless_arguments(opts), headless_environment(opts),
                                        err_file_);
}

Headless::~Headless() {
#if VELKOR_SANITIZED
  // A sanitized build ends through its input as it normally would, so what it leaked or
  // misused is reported; a report fails the test that started it.
  const long pid = child_->pid();
  if (!exit_code_) {
    try {
      close_and_wait(std::chrono::seconds(30));
    } catch (const std::exception&) {
      std::fprintf(stderr, "velkor-headless did not end within 30 s of its input closing; killed\n");
    }
  }
#endif
  child_.reset();
#if VELKOR_SANITIZED
  std::string err = read_text(err_file_);
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
    if (err.find(mark) != std::string::npos) {
      ADD_FAILURE() << "velkor-headless (pid " << pid << ", exit " << exit_code_.value_or(-1)
                    << ") sanitizer report:\n" << err;
      break;
    }
#endif
  std::error_code ec;
  fs::remove(err_file_, ec);
}

void Headless::send_raw(const std::string& line) {
  if (!child_->write(line + "\n")) throw std::runtime_error("headless stdin closed");
}

int Headless::send(const std::string& cmd, const json& args) {
  int id = next_id_++;
  json msg = {{"id", id}, {"cmd", cmd}};
  if (!args.is_null()) msg["args"] = args;
  send_raw(dump_compact(msg));
  return id;
}

void Headless::tray(const std::string& what) { send_raw(dump_compact(json{{"tray", what}})); }

bool Headless::read_line(std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = clock::now() + timeout;
  size_t scanned = 0;  // never rescan what has no newline
  while (true) {
    if (auto nl = buf_.find('\n', scanned); nl != std::string::npos) {
      line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return true;
    }
    scanned = buf_.size();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return false;
    if (child_->read(buf_, left) < 0) return false;
  }
}

void Headless::pump(std::chrono::milliseconds timeout) {
  std::string line;
  if (!read_line(line, timeout)) return;
  auto j = parse_json_strict(line);
  if (!j) throw std::runtime_error("headless printed a line that is not JSON: " + line);
  if (j->contains("id") && (*j)["id"].is_number_integer() && (j->contains("ok") || j->contains("err")))
  {
    order_.push_back((*j)["id"].get<int>());
    replies_[order_.back()] = *j;
  }
  else
    notices_.push_back(*j);
}

json Headless::wait_reply(int id, std::chrono::milliseconds timeout) {
  auto deadline = clock::now() + timeout;
  while (!replies_.count(id)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) throw std::runtime_error("no answer from velkor-headless for id " + std::to_string(id));
    pump(left);
  }
  json r = replies_[id];
  replies_.erase(id);
  return r;
}

json Headless::call(const std::string& cmd, const json& args, std::chrono::milliseconds timeout) {
  return wait_reply(send(cmd, args), timeout);
}

std::vector<json> Headless::notices() {
  pump(std::chrono::milliseconds(0));
  return notices_;
}

std::optional<json> Headless::wait_notice(const std::function<bool(const json&)>& pred,
                                          std::chrono::milliseconds timeout) {
  auto deadline = clock::now() + timeout;
  size_t seen = 0;
  while (true) {
    for (; seen < notices_.size(); ++seen)
      if (pred(notices_[seen])) return notices_[seen];
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return std::nullopt;
    pump(left);
  }
}

int Headless::close_and_wait(std::chrono::milliseconds timeout) {
  child_->close_input();
  auto deadline = clock::now() + timeout;
  while (clock::now() < deadline) {
    // Keep reading so the child never blocks on a full pipe.
    pump(std::chrono::milliseconds(20));
    if (auto code = child_->try_exit()) {
      // What it printed last may still be in the pipe: read up to its end.
      while (true) {
        std::string line;
        if (!read_line(line, std::chrono::seconds(5))) break;
        buf_ = line + "\n" + buf_;
        pump(std::chrono::milliseconds(0));
      }
      exit_code_ = code;
      return *code;
    }
  }
  throw std::runtime_error("velkor-headless did not exit");
}

std::string Headless::stderr_text() { return read_text(err_file_); }

}  // namespace velkor::testing
