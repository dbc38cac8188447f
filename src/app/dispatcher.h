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

// The line a direct command waits in. Commands that call the engine (or stop the
// tunnel) keep their order among themselves; commands that only read or write the
// program's own state have a line of their own, so a slow engine never holds them.
// There is no order between the two lines.
enum class Lane { engine, state };

struct ArgSpec {
  const char* key;
  ArgType type;
  bool optional = false;  // may be null or absent
};

// Arguments already checked against the command's declared arguments, so reading cannot fail.
class Args {
 public:
  explicit Args(json obj, json at_dispatch = nullptr) : obj_(std::move(obj)), at_dispatch_(std::move(at_dispatch)) {}
  std::optional<std::int64_t> opt_int(const char* key) const;
  std::int64_t integer(const char* key) const { return *opt_int(key); }
  std::optional<std::string> opt_text(const char* key) const;
  std::string text(const char* key) const { return *opt_text(key); }
  std::optional<std::vector<std::int64_t>> opt_int_list(const char* key) const;
  std::optional<std::uint32_t> opt_u32(const char* key) const;
  std::optional<bool> opt_bool(const char* key) const;
  // What the command's at_dispatch noted when it was dispatched (null without one).
  const json& at_dispatch() const { return at_dispatch_; }

 private:
  const json* find(const char* key) const;
  json obj_;
  json at_dispatch_;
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
  Lane lane = Lane::engine;  // direct commands only
  // Direct commands only: runs when the command is dispatched, before it waits in its
  // lane, so the handler can tell what happened between its sending and its turn.
  std::function<json(Context&)> at_dispatch = {};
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
  // a time in its lane in the order dispatched (answers keep that order within a
  // lane); a task command starts at once on the runtime. Unknown names and arguments
  // that do not fit are rejected before any handler runs.
  void dispatch(std::string_view name, const json& args, std::function<void(Reply)> done);
  // Runs job in a lane: after every command of that lane dispatched before it, and
  // never beside one (the tray's tunnel stop goes in the engine's lane).
  void in_order(std::function<void()> job, Lane lane = Lane::engine);
  // Why dispatch would refuse the call before any handler runs, or nothing.
  std::optional<std::string> refusal(std::string_view name, const json& args) const;
  const Command* command(std::string_view name) const;

  Context& context() { return ctx_; }

 private:
  std::optional<std::string> check_args(const Command& cmd, const json& args) const;
  Reply run_direct(const Command& cmd, const json& args, json at_dispatch);
  struct Line {
    std::mutex m;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    bool running = false;
  };
  void drain(Line& line);
  Context& ctx_;
  std::map<std::string, Command, std::less<>> commands_;
  Line engine_line_;
  Line state_line_;
};

// Fills the table with every command the core serves.
void register_all_commands(Dispatcher& d);

}  // namespace velkor::app
