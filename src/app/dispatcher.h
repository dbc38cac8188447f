#pragma once
// The command table: name → how it runs, what arguments it takes, its handler.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "app/reply.h"

namespace velkor::app {

enum class ArgType { int64, uint32, text, int_list, boolean };

struct ArgSpec {
  const char* key;
  ArgType type;
  bool optional = false;  // may be null or absent
};

// Arguments already checked against the command's declared arguments, so reading cannot fail.
class Args {
 public:
  explicit Args(json obj) : obj_(std::move(obj)) {}
  std::optional<std::int64_t> opt_int(const char* key) const;
  std::int64_t integer(const char* key) const { return *opt_int(key); }
  std::optional<std::string> opt_text(const char* key) const;
  std::string text(const char* key) const { return *opt_text(key); }
  std::optional<std::vector<std::int64_t>> opt_int_list(const char* key) const;
  std::optional<std::uint32_t> opt_u32(const char* key) const;
  std::optional<bool> opt_bool(const char* key) const;

 private:
  const json* find(const char* key) const;
  json obj_;
};

using DirectHandler = std::function<Reply(Context&, const Args&)>;
using TaskHandler = std::function<Task<Reply>(Context&, Args)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  DirectHandler direct;  // exactly one of the two is set
  TaskHandler task;
  // Keys beyond the declared arguments are refused (for commands that store what they get).
  bool closed = false;
};

class Dispatcher {
 public:
  explicit Dispatcher(Context& ctx) : ctx_(ctx) {}
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  void add(Command cmd);
  bool knows(std::string_view name) const;
  bool is_direct(std::string_view name) const;

  // Answers exactly once through done, never making the caller wait: a direct command
  // may start programs or wait on the engine, so it runs on the blocking pool, one at
  // a time in the order dispatched (their answers keep that order); a task command
  // starts at once on the runtime. Unknown names and arguments that do not fit are
  // rejected before any handler runs.
  void dispatch(std::string_view name, const json& args, std::function<void(Reply)> done);
  // Runs job in the direct commands' line: after every one dispatched before it, and
  // never beside one (the tray's tunnel stop goes this way).
  void in_order(std::function<void()> job);
  // Why dispatch would refuse the call before any handler runs, or nothing.
  std::optional<std::string> refusal(std::string_view name, const json& args) const;
  const Command* command(std::string_view name) const;

  Context& context() { return ctx_; }

 private:
  std::optional<std::string> check_args(const Command& cmd, const json& args) const;
  Reply run_direct(const Command& cmd, const json& args);
  void drain();
  Context& ctx_;
  std::map<std::string, Command, std::less<>> commands_;
  std::mutex line_m_;
  std::condition_variable line_idle_;
  std::deque<std::function<void()>> line_;
  bool line_running_ = false;
};

// Fills the table with every command the core serves.
void register_all_commands(Dispatcher& d);

}  // namespace velkor::app
