#include "app/dispatcher.h"

#include <algorithm>
#include <cmath>

namespace velkor::app {

namespace {
std::string guillemets(std::string_view s) { return "«" + std::string(s) + "»"; }
std::string unknown_command(std::string_view name) { return "دستور " + guillemets(name) + " شناخته نشده است."; }

const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::int64: return "یک عدد صحیح";
    case ArgType::uint32: return "یک عدد صحیح نامنفی";
    case ArgType::text: return "یک متن";
    case ArgType::int_list: return "فهرستی از عددهای صحیح";
    case ArgType::boolean: return "true یا false";
  }
  return "";
}

enum class Fit { ok, wrong_type, out_of_range };

Fit fit_int(const json& v) {
  if (as_int64(v)) return Fit::ok;
  if (v.is_number_unsigned()) return Fit::out_of_range;
  // Integers beyond 64 bits arrive as floating point; a fraction is a wrong type.
  if (v.is_number_float()) {
    double d = v.get<double>();
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) >= 9.2e18 ? Fit::out_of_range
                                                                           : Fit::wrong_type;
  }
  return Fit::wrong_type;
}

Fit fit(const json& v, ArgType t) {
  switch (t) {
    case ArgType::text: return v.is_string() ? Fit::ok : Fit::wrong_type;
    case ArgType::boolean: return v.is_boolean() ? Fit::ok : Fit::wrong_type;
    case ArgType::int64: return fit_int(v);
    case ArgType::uint32: {
      Fit f = fit_int(v);
      if (f != Fit::ok) return f;
      auto n = *as_int64(v);
      return n < 0 || n > 0xFFFFFFFFLL ? Fit::out_of_range : Fit::ok;
    }
    case ArgType::int_list: {
      if (!v.is_array()) return Fit::wrong_type;
      for (const auto& e : v)
        if (Fit f = fit_int(e); f != Fit::ok) return f;
      return Fit::ok;
    }
  }
  return Fit::wrong_type;
}
// A free coroutine owns its parameters; a capturing lambda would dangle.
Task<Reply> run_task(TaskHandler handler, Context& ctx, Args args) {
  try {
    co_return co_await handler(ctx, std::move(args));
  } catch (...) {
    log_unexpected("command", std::current_exception());
  }
  co_return Reply::failure("خطای داخلی برنامه رخ داد");
}
}  // namespace

const json* Args::find(const char* key) const {
  if (!obj_.is_object()) return nullptr;
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::int64_t> Args::opt_int(const char* key) const {
  const json* v = find(key);
  return v ? as_int64(*v) : std::nullopt;
}

std::optional<std::string> Args::opt_text(const char* key) const {
  const json* v = find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::vector<std::int64_t>> Args::opt_int_list(const char* key) const {
  const json* v = find(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::int64_t> out;
  for (const auto& e : *v) out.push_back(*as_int64(e));
  return out;
}

std::optional<bool> Args::opt_bool(const char* key) const {
  const json* v = find(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::uint32_t> Args::opt_u32(const char* key) const {
  auto n = opt_int(key);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

void Dispatcher::add(Command cmd) {
  std::string name = cmd.name;
  commands_.insert_or_assign(std::move(name), std::move(cmd));
}

bool Dispatcher::knows(std::string_view name) const { return commands_.find(name) != commands_.end(); }

bool Dispatcher::is_direct(std::string_view name) const {
  auto it = commands_.find(name);
  return it != commands_.end() && it->second.direct;
}

std::optional<std::string> Dispatcher::check_args(const Command& cmd, const json& args) const {
  if (!args.is_null() && !args.is_object())
    return "آرگومان‌های دستور " + guillemets(cmd.name) + " باید یک شیء JSON باشند.";
  if (cmd.closed && args.is_object()) {
    for (const auto& item : args.items()) {
      const std::string& key = item.key();
      bool known = std::any_of(cmd.args.begin(), cmd.args.end(), [&](const ArgSpec& s) { return key == s.key; });
      if (!known)
        return "آرگومان " + guillemets(key) + " برای دستور " + guillemets(cmd.name) + " شناخته نشده است.";
    }
  }
  for (const auto& want : cmd.args) {
    const json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(want.key);
      if (it != args.end()) v = &*it;
    }
    if (!v || v->is_null()) {
      if (want.optional) continue;
      return "آرگومان " + guillemets(want.key) + " برای دستور " + guillemets(cmd.name) + " داده نشده است.";
    }
    switch (fit(*v, want.type)) {
      case Fit::ok: break;
      case Fit::wrong_type:
        return "آرگومان " + guillemets(want.key) + " برای دستور " + guillemets(cmd.name) + " باید " +
               type_name(want.type) + " باشد.";
      case Fit::out_of_range:
        return "آرگومان " + guillemets(want.key) + " برای دستور " + guillemets(cmd.name) +
               " بیرون از محدودهٔ مجاز است.";
    }
  }
  return std::nullopt;
}

Dispatcher::~Dispatcher() {
  for (Line* line : {&engine_line_, &state_line_}) {
    std::unique_lock g(line->m);
    line->idle.wait(g, [line] { return !line->running; });
  }
}

std::optional<std::string> Dispatcher::refusal(std::string_view name, const json& args) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return unknown_command(name);
  return check_args(it->second, args);
}

const Command* Dispatcher::command(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

void Dispatcher::dispatch(std::string_view name, const json& args, std::function<void(Reply)> done) {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    done(Reply::failure(unknown_command(name)));
    return;
  }
  const Command& cmd = it->second;
  if (cmd.direct) {
    json noted = cmd.at_dispatch ? cmd.at_dispatch(ctx_) : json(nullptr);
    in_order([this, &cmd, args = json(args), noted = std::move(noted), done = std::move(done)]() mutable {
      done(run_direct(cmd, args, std::move(noted)));
    }, cmd.lane);
    return;
  }
  if (auto err = check_args(cmd, args)) {
    done(Reply::failure(*err));
    return;
  }
  ctx_.runtime.spawn(run_task(cmd.task, ctx_, Args(args)), std::move(done));
}

Reply Dispatcher::run_direct(const Command& cmd, const json& args, json at_dispatch) {
  if (auto err = check_args(cmd, args)) return Reply::failure(*err);
  try {
    return cmd.direct(ctx_, Args(args, std::move(at_dispatch)));
  } catch (...) {
    log_unexpected("command", std::current_exception());
  }
  return Reply::failure("خطای داخلی برنامه رخ داد");
}

void Dispatcher::in_order(std::function<void()> job, Lane lane) {
  Line& line = lane == Lane::state ? state_line_ : engine_line_;
  {
    std::lock_guard g(line.m);
    line.jobs.push_back(std::move(job));
    if (line.running) return;
    line.running = true;
  }
  ctx_.runtime.blocking_pool().submit([this, &line] { drain(line); });
}

// One pool thread works through a line while it has jobs, so they never overlap.
void Dispatcher::drain(Line& line) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard g(line.m);
      if (line.jobs.empty()) {
        line.running = false;
        line.idle.notify_all();
        return;
      }
      job = std::move(line.jobs.front());
      line.jobs.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job answers for itself; a stray exception is logged and the line goes on.
      log_unexpected("command_line", std::current_exception());
    }
  }
}

}  // namespace velkor::app
