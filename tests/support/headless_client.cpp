#include "support/headless_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace velkor::testing {
namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

Headless::Headless(HeadlessOptions opts) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  err_file_ = opts.data_dir.parent_path() / ("headless-stderr-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(reinterpret_cast<uintptr_t>(this)) + ".txt");
  fs::path home = opts.data_dir.parent_path() / "home";
  fs::create_directories(home);

  std::vector<std::string> env;
  std::string path_value;
  for (const auto& p : opts.path_prefix) path_value += p.string() + ":";
  if (opts.inherit_path) {
    const char* p = std::getenv("PATH");
    path_value += p ? p : "/usr/bin:/bin";
  }
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("PATH=", 0) == 0 || kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_", 0) == 0 ||
        kv.rfind("VELKOR_WIRESOCK_URL=", 0) == 0)
      continue;
    env.push_back(kv);
  }
  env.push_back("PATH=" + path_value);
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  // The engine download never leaves the machine: a test that serves no installer
  // gets an address where nothing listens.
  bool url_given = false;
  for (const auto& e : opts.env) url_given = url_given || e.rfind("VELKOR_WIRESOCK_URL=", 0) == 0;
  if (!url_given) env.push_back("VELKOR_WIRESOCK_URL=http://127.0.0.1:9/");
  for (const auto& e : opts.env) env.push_back(e);

  std::vector<std::string> args = {VELKOR_HEADLESS_BIN, "--data-dir", opts.data_dir.string(), "--api-base",
                                   opts.api_base};
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    int err = open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  signal(SIGPIPE, SIG_IGN);
}

Headless::~Headless() {
  if (in_ >= 0) close(in_);
  if (!exit_code_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  std::error_code ec;
  fs::remove(err_file_, ec);
}

void Headless::send_raw(const std::string& line) {
  std::string s = line + "\n";
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = write(in_, p, left);
    if (n <= 0) throw std::runtime_error("headless stdin closed");
    p += n;
    left -= static_cast<size_t>(n);
  }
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
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r <= 0) continue;
    char chunk[65536];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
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
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  auto deadline = clock::now() + timeout;
  while (clock::now() < deadline) {
    // Keep reading so the child never blocks on a full pipe.
    pump(std::chrono::milliseconds(20));
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      while (true) {
        std::string line;
        if (!read_line(line, std::chrono::milliseconds(0))) break;
        buf_ = line + "\n" + buf_;
        pump(std::chrono::milliseconds(0));
      }
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return *exit_code_;
    }
  }
  throw std::runtime_error("velkor-headless did not exit");
}

std::string Headless::stderr_text() { return read_text(err_file_); }

}  // namespace velkor::testing
