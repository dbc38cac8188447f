#pragma once
// Child processes: no shell, no console window, both output pipes drained while
// the child runs, exit polling, a wake at the child's end, kill and wait.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velkor::platform {

#ifdef _WIN32
inline constexpr bool kWindowsSearchRules = true;
#else
inline constexpr bool kWindowsSearchRules = false;
#endif

// The entries of a search-path value (PATH), one rule for every program the core
// starts: Windows splits at ";" and drops double quotes, POSIX splits at ":". An
// empty entry is skipped: it never stands for the working folder.
std::vector<std::string> split_search_path(std::string_view value, bool windows_rules = kWindowsSearchRules);

struct ExitStatus {
  // Exit code; for a child ended by a signal on POSIX, 128 + signal number.
  int code = 0;
  bool signaled = false;
};

// A wait on one child's end, apart from its Process handle: it stays usable after the
// handle goes, so one thread can wait while another takes the process away and ends it.
class ExitWatch {
 public:
  virtual ~ExitWatch() = default;
  // True as soon as the child has ended (at once if it already has), false when the
  // limit passed first. Where the system offers no such wait it sleeps the limit and
  // returns false: the caller's own polling then sees the end.
  virtual bool wait(std::chrono::milliseconds limit) = 0;
};

class Process {
 public:
  virtual ~Process() = default;  // releases handles and pipes; does not kill

  // Starts program with args (no shell); a bare name is looked up on the search path
  // (split_search_path). The failure text is the system's own. The child ends with the
  // host, even one killed outright (with everything it started, on Windows); on Linux
  // the signal comes when the thread that called this ends, so call it from threads
  // that last as long as the host.
  static Result<std::unique_ptr<Process>> start(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);

  // Exit status when the child has ended, nothing while it runs; a failed
  // question is reported as not yet exited.
  virtual std::optional<ExitStatus> try_wait() = 0;
  // Blocks until the child ends or the limit passes (then nothing), without the
  // granularity of a sleep-and-poll loop.
  virtual std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit) = 0;
  // A watch on this child's end (Linux: its pidfd; Windows: its process handle).
  virtual std::unique_ptr<ExitWatch> exit_watch() = 0;
  virtual bool kill() = 0;
  virtual ExitStatus wait() = 0;
  // Everything the child wrote so far (complete once it has exited and been waited for).
  virtual std::string stdout_text() = 0;
  virtual std::string stderr_text() = 0;
  // The same, moved out (the kept copy is emptied): no copy of large outputs.
  virtual std::string take_stdout() = 0;
  virtual std::string take_stderr() = 0;
};

// Starts program with args and does not wait for it: it outlives this process, in a
// session of its own on POSIX, with no handle kept on Windows. It inherits only the
// standard handles. The failure text is the system's own (a missing or non-executable
// program fails here, not later).
Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args = {});

// Starts program with an administrator's rights and does not wait for it. Windows asks
// the user first (its UAC prompt); a prompt the user declines fails with exactly
// kElevationDeclined. Other failures carry the system's own text; POSIX has no such start.
inline constexpr const char* kElevationDeclined = "elevation declined";
Result<void> start_elevated(const std::filesystem::path& program, const std::vector<std::string>& args);

// Standard input and output carry bytes as they are: no "\r" added or taken away, and a
// Ctrl-Z byte is not the end of input (Windows' C runtime does both in text mode).
void use_binary_stdio();

}  // namespace velkor::platform
