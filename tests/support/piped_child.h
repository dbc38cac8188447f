#pragma once
// A child program for the tests that talk to it: a pipe to its standard input, a
// pipe from its standard output read with time-outs, standard error into a file,
// and an environment of its own (platform::Process gives neither stdin nor env).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::testing {

// The test process's own environment, NAME=value in UTF-8.
std::vector<std::string> current_environment();
// Whether an environment entry sets the variable `name` (case-insensitive on Windows).
bool sets_variable(std::string_view entry, std::string_view name);
// The separator between PATH entries.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

class PipedChild {
 public:
  // Starts program with args (argv[0] is the program) and exactly the environment
  // given; throws std::runtime_error when it cannot be started.
  PipedChild(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, const std::filesystem::path& stderr_file);
  // Kills the child when it still runs.
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  // Writes all bytes to the child's input; false once the child no longer reads it.
  bool write(std::string_view bytes);
  void close_input();
  // Appends what the child printed to out: the count read, 0 when nothing came
  // within the time-out, -1 at the end of its output.
  long read(std::string& out, std::chrono::milliseconds timeout);
  // The exit code once the child has ended (128 + signal for a signal on POSIX).
  std::optional<int> try_exit();
  void kill();
  long pid() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs a program to its end: `input` on its standard input (written while its output
// is read), then its exit code and everything it printed; -1 when it outlives `limit`.
struct RunResult {
  int code = -1;
  std::string out;
};
RunResult run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& input,
                     const std::filesystem::path& stderr_file,
                     std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace velkor::testing
