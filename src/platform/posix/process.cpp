#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/process_output.h"

namespace velkor::platform {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// A bare program name is looked up on PATH here, before fork, so the child only execs.
std::optional<std::string> find_program(const fs::path& program, int& err) {
  std::string p = program.string();
  if (p.empty()) {
    err = ENOENT;
    return std::nullopt;
  }
  if (p.find('/') != std::string::npos) return p;
  const char* path = std::getenv("PATH");
  err = ENOENT;
  for (const auto& dir : split_search_path(path ? path : "/usr/bin:/bin")) {
    std::string cand = dir + "/" + p;
    if (::access(cand.c_str(), X_OK) == 0) return cand;
    if (errno == EACCES) err = EACCES;
  }
  return std::nullopt;
}

// True while a process of the group still runs (a zombie no longer does).
bool group_has_live_member(pid_t pgid) {
  DIR* d = ::opendir("/proc");
  if (!d) return false;
  bool live = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "pid (name) state ppid pgrp ..."; the name may hold anything, so start after the last ')'.
    const char* close = std::strrchr(buf, ')');
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (!close || std::sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') {
      live = true;
      break;
    }
  }
  ::closedir(d);
  return live;
}

// Readable once the process has ended, reaped or not; owns the descriptor.
class PidfdWatch final : public ExitWatch {
 public:
  explicit PidfdWatch(int fd) : fd_(fd) {}
  ~PidfdWatch() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool wait(std::chrono::milliseconds limit) override {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      pollfd p{fd_, POLLIN, 0};
      int wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
      int r = ::poll(&p, 1, wait_ms);
      if (r > 0) return true;
      if (r == 0 || errno != EINTR) return false;
    }
  }

 private:
  int fd_;
};

// The child had been waited for already.
class EndedWatch final : public ExitWatch {
 public:
  bool wait(std::chrono::milliseconds) override { return true; }
};

// No pidfd (a kernel before 5.3, a sandbox that refuses it): the caller polls.
class SleepingWatch final : public ExitWatch {
 public:
  bool wait(std::chrono::milliseconds limit) override {
    std::this_thread::sleep_for(limit);
    return false;
  }
};

ExitStatus decode(int status) {
  if (WIFSIGNALED(status)) return {128 + WTERMSIG(status), true};
  if (WIFEXITED(status)) return {WEXITSTATUS(status), false};
  return {255, false};
}

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, int out_fd, int err_fd, int wake_rd, int wake_wr)
      : pid_(pid), wake_rd_(wake_rd), wake_wr_(wake_wr) {
    fds_[0] = out_fd;
    fds_[1] = err_fd;
    reader_ = std::thread([this] { pump(); });
  }

  ~PosixProcess() override {
    stop_reader();
    if (!status_) {
      // Not killed, by contract; reap it whenever it ends so it leaves no zombie.
      pid_t pid = pid_;
      std::thread([pid] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }

  std::optional<ExitStatus> try_wait() override {
    std::lock_guard g(wait_m_);
    if (status_) return status_;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = decode(st);
      stop_reader();
      return status_;
    }
    return std::nullopt;
  }

  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit) override {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    if (auto st = try_wait()) return st;
    // Not reaped yet, so the pid is still our child's. Its pidfd becomes readable when
    // the child ends: one wait, no polling.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    auto backoff = std::chrono::milliseconds(1);
    for (;;) {
      if (auto st = try_wait()) {
        if (pidfd >= 0) ::close(pidfd);
        return st;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) break;
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count() + 1, 1 << 30));
        if (::poll(&p, 1, wait_ms) < 0 && errno != EINTR) {
          ::close(pidfd);
          pidfd = -1;
        }
      } else {
        std::this_thread::sleep_for(std::min({backoff, left, std::chrono::milliseconds(20)}));
        backoff *= 2;
      }
    }
    if (pidfd >= 0) ::close(pidfd);
    return std::nullopt;
  }

  std::unique_ptr<ExitWatch> exit_watch() override {
    std::lock_guard g(wait_m_);
    if (status_) return std::make_unique<EndedWatch>();
    // Not reaped (the lock keeps it so), so the pid is still our child's.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (fd < 0) return std::make_unique<SleepingWatch>();
    return std::make_unique<PidfdWatch>(fd);
  }

  bool kill() override {
    std::lock_guard g(wait_m_);
    if (status_) return true;
    // The child leads its own process group, so helpers it started go too.
    ::kill(-pid_, SIGKILL);
    killed_ = true;
    return ::kill(pid_, SIGKILL) == 0;
  }

  ExitStatus wait() override {
    std::lock_guard g(wait_m_);
    if (status_) return *status_;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &st, 0);
    } while (r < 0 && errno == EINTR);
    status_ = r == pid_ ? decode(st) : ExitStatus{255, false};
    stop_reader();
    // The helpers it started die on their own schedule: once wait returns after a
    // kill, none of them runs any more.
    if (killed_) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (group_has_live_member(pid_) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return *status_;
  }

  std::string stdout_text() override { return text(0, false); }
  std::string stderr_text() override { return text(1, false); }
  std::string take_stdout() override { return text(0, true); }
  std::string take_stderr() override { return text(1, true); }

 private:
  // Reads both pipes while the child runs so it never blocks on a full pipe.
  void pump() {
    bool draining = false;
    int drain_rounds = 0;
    for (;;) {
      // A helper the child left behind may keep writing; what the child wrote is in by now.
      if (draining && ++drain_rounds > 1024) return;
      pollfd p[3];
      int n = 0;
      int idx[2] = {-1, -1};
      for (int i = 0; i < 2; ++i) {
        if (fds_[i] >= 0) {
          idx[i] = n;
          p[n++] = {fds_[i], POLLIN, 0};
        }
      }
      if (n == 0) return;
      int wake_at = n;
      if (!draining) p[n++] = {wake_rd_, POLLIN, 0};
      int r = ::poll(p, static_cast<nfds_t>(n), draining ? 0 : -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (r == 0) return;  // drained: the child has gone and nothing is left
      if (!draining && (p[wake_at].revents & POLLIN)) draining = true;
      for (int i = 0; i < 2; ++i) {
        if (idx[i] < 0 || !(p[idx[i]].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        auto [at, room] = out_[i].room();
        ssize_t got = ::read(fds_[i], at, room);
        if (got > 0) {
          out_[i].commit(static_cast<size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          ::close(fds_[i]);
          fds_[i] = -1;
        }
      }
    }
  }

  std::string text(int i, bool take) {
    {
      std::lock_guard g(done_m_);
      // While the reader runs it still reads into the kept string.
      if (take && reader_done_) return out_[i].take();
    }
    return out_[i].copy();
  }

  // After the child ended (or when the handle goes): take what is left in the pipes, then stop.
  void stop_reader() {
    if (!reader_.joinable()) return;
    char b = 1;
    while (::write(wake_wr_, &b, 1) < 0 && errno == EINTR) {
    }
    reader_.join();
    {
      std::lock_guard g(done_m_);
      reader_done_ = true;
    }
    for (int& fd : fds_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    ::close(wake_rd_);
    ::close(wake_wr_);
  }

  pid_t pid_;
  int fds_[2];
  int wake_rd_, wake_wr_;
  std::thread reader_;
  detail::ProcessOutput out_[2];
  std::mutex done_m_;
  bool reader_done_ = false;  // under done_m_
  std::mutex wait_m_;
  std::optional<ExitStatus> status_;
  bool killed_ = false;  // under wait_m_
};

void close_pair(int p[2]) {
  if (p[0] >= 0) ::close(p[0]);
  if (p[1] >= 0) ::close(p[1]);
}

// In a forked child: closes every descriptor but 0-2 and `report`, then runs the program;
// if that fails, the reason goes to the parent through `report`.
[[noreturn]] void exec_with_stdio_only(const char* exe, char* const* argv, int report) {
#ifdef SYS_close_range
  if (report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);
#endif
  ::signal(SIGPIPE, SIG_DFL);
  ::execv(exe, argv);
  int e = errno;
  ssize_t w = ::write(report, &e, sizeof e);
  (void)w;
  ::_exit(127);
}

// The vforked child of Process::start, in a frame of its own: until it execs it runs on
// the parent's memory, and writing only below the parent's stack keeps the parent's own
// variables as they were. Only async-signal-safe calls.
[[noreturn]] __attribute__((noinline)) void vforked_child(const char* exe, char* const* argv, int devnull, int out,
                                                          int err, int report, pid_t host, const sigset_t* mask) {
  // No handler of the host's may run here: each goes back to its default before the
  // host's signal mask does.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa;
    if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)
      ::signal(sig, SIG_DFL);
  }
  ::sigprocmask(SIG_SETMASK, mask, nullptr);
  ::setpgid(0, 0);
  // Ends with the host, even one killed outright, so no engine process outlives it. The
  // signal comes when the thread that started the child ends: the blocking pool's
  // threads and the main thread last as long as the host. A host gone before this
  // line is seen through the parent's id.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != host) ::_exit(127);
  // Standard input is the null device: the host's own input (the headless
  // command stream) must never reach an engine command.
  if (devnull >= 0) ::dup2(devnull, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  if (report < 3) report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
  // Everything else the host holds (sockets, files) stays out of the child.
  exec_with_stdio_only(exe, argv, report);
}

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const fs::path& program, const std::vector<std::string>& args) {
  int err = 0;
  auto exe = find_program(program, err);
  if (!exe) return fail(errno_text(err));

  std::vector<std::string> argv_s;
  argv_s.push_back(program.string());
  for (const auto& a : args) argv_s.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2] = {-1, -1}, errp[2] = {-1, -1}, report[2] = {-1, -1}, wake[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(errp, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0 ||
      ::pipe2(wake, O_CLOEXEC) != 0) {
    int e = errno;
    close_pair(out);
    close_pair(errp);
    close_pair(report);
    close_pair(wake);
    return fail(errno_text(e));
  }
  // Larger pipes mean fewer wake-ups for a child that prints a great deal.
  ::fcntl(out[1], F_SETPIPE_SZ, 1 << 20);
  ::fcntl(errp[1], F_SETPIPE_SZ, 1 << 20);
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  const pid_t host = ::getpid();
  // vfork: the child borrows this process's memory until it execs. A fork would copy the
  // page tables of a program that maps a web engine and make every thread's next write
  // to each page a copy-on-write fault: the window's thread stalled for tens of ms per
  // engine command. Until the child execs no signal may run one of this program's
  // handlers on the borrowed memory, so everything is blocked around the vfork.
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t pid = ::vfork();
  if (pid != 0) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    int e = errno;
    close_pair(out);
    close_pair(errp);
    close_pair(report);
    close_pair(wake);
    if (devnull >= 0) ::close(devnull);
    return fail(errno_text(e));
  }
  if (pid == 0) vforked_child(exe->c_str(), argv.data(), devnull, out[1], errp[1], report[1], host, &before);
  ::setpgid(pid, pid);  // also from here, so a kill right after start reaches the group
  ::close(out[1]);
  ::close(errp[1]);
  ::close(report[1]);
  if (devnull >= 0) ::close(devnull);

  int child_err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_err)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    ::close(out[0]);
    ::close(errp[0]);
    close_pair(wake);
    return fail(errno_text(child_err));
  }
  return std::unique_ptr<Process>(new PosixProcess(pid, out[0], errp[0], wake[0], wake[1]));
}

Result<void> spawn_detached(const fs::path& program, const std::vector<std::string>& args) {
  int err = 0;
  auto exe = find_program(program, err);
  if (!exe) return fail(errno_text(err));
  std::vector<std::string> argv_s{program.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno_text(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    close_pair(report);
    return fail(errno_text(e));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on. A second fork leaves the program to
    // init: nobody here has to wait for it, and it keeps running when this copy ends.
    ::setsid();
    int rep = report[1];
    if (rep < 3) rep = ::fcntl(rep, F_DUPFD_CLOEXEC, 3);
    pid_t grandchild = ::fork();
    if (grandchild != 0) {
      int e = grandchild < 0 ? errno : 0;
      if (e) {
        ssize_t w = ::write(rep, &e, sizeof e);
        (void)w;
      }
      ::_exit(e ? 1 : 0);
    }
    // The locks this copy holds (data folder, single instance) must not pass to the new one.
    exec_with_stdio_only(exe->c_str(), argv.data(), rep);
  }
  ::close(report[1]);
  int st;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  int child_err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_err)) return fail(errno_text(child_err));
  return {};
}

void use_binary_stdio() {}  // POSIX streams never translate

Result<void> start_elevated(const fs::path&, const std::vector<std::string>&) {
  return fail("starting a program with administrator rights is not available here");
}

}  // namespace velkor::platform
