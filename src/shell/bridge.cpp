#include "shell/bridge.h"

#include "shell/startup_marks.h"

#include "app/protocol.h"
#include "build_config.h"
#include "log/log.h"

namespace velkor::shell {
namespace {

const char* const kRefused = "این عملیات برای صفحهٔ برنامه مجاز نیست";
const char* const kBadArgs = "ورودی‌های این عملیات درست نیست";
const json kNull;

std::optional<std::string> text_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool flag_arg(const json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

json progress_json(const update::Progress& p) {
  switch (p.kind) {
    case update::Progress::started: {
      json e = {{"event", "Started"}};
      if (p.length) e["contentLength"] = *p.length;
      return e;
    }
    case update::Progress::chunk:
      return json{{"event", "Progress"}, {"chunkLength", p.length.value_or(0)}};
    case update::Progress::finished:
      break;
  }
  return json{{"event", "Finished"}};
}

}  // namespace

Bridge::Bridge(Window& window, app::Dispatcher& dispatcher, update::Session& updates, ProcessHooks hooks)
    : window_(window), dispatcher_(dispatcher), updates_(updates), hooks_(std::move(hooks)) {}

const std::map<std::string, Bridge::Op, std::less<>>& Bridge::table() {
  auto window = [](const char* action) {
    return [action](Bridge& b, const json& id, const json&) { b.op_window(action, id); };
  };
  auto updating = [](update::Step step) {
    return [step](Bridge& b, const json& id, const json&) { b.op_update(step, id); };
  };
  static const std::map<std::string, Op, std::less<>> ops = {
      {"invoke", &Bridge::op_invoke},
      {"window.minimize", window("minimize")},
      {"window.hide", window("hide")},
      {"window.show", window("show")},
      {"window.close", window("close")},
      {"window.toggleMaximize", window("toggleMaximize")},
      {"window.startDragging", window("startDragging")},
      {"dialog.open", &Bridge::op_dialog_open},
      {"opener.openUrl", &Bridge::op_open_url},
      {"opener.revealItemInDir", &Bridge::op_reveal},
      {"process.exit", &Bridge::op_exit},
      {"process.relaunch", &Bridge::op_relaunch},
      {"updater.check", updating(update::Step::check)},
      {"updater.download", updating(update::Step::download)},
      {"updater.install", updating(update::Step::install)},
      {"updater.downloadAndInstall", updating(update::Step::download_and_install)},
      {"app.version", &Bridge::op_app_version},
      {"app.name", &Bridge::op_app_name},
  };
  return ops;
}

bool Bridge::permitted(std::string_view op) { return table().count(op) > 0; }

void Bridge::handle(std::string_view message) {
  if (startup_marks_on() && marked_.insert("message").second) startup_mark("first_message");
  app::Message m = app::read_message(message);
  if (!m.body) {
    // Refused before anything was built; answered when the call's id could be read.
    auto id = parse_json_strict(m.id);
    if (id && id->is_number_integer()) reply(*id, false, m.error);
    return;
  }
  json& msg = *m.body;
  json id = msg.contains("id") ? msg["id"] : json(nullptr);
  if (!id.is_number_integer()) return;  // not from our script: nothing to answer
  auto op = text_arg(msg, "op");
  const auto& ops = table();
  auto it = op ? ops.find(*op) : ops.end();
  if (it == ops.end()) {
    logging::warn("shell.op_refused", logging::field("op", op.value_or("?").substr(0, 64)));
    reply(id, false, kRefused);
    return;
  }
  json args = msg.contains("args") ? std::move(msg["args"]) : json(nullptr);
  it->second(*this, id, args);
}

void Bridge::reply(const json& id, bool ok, const json& value) {
  window_.eval("window.__velkor_reply(" + dump_compact(id) + "," + (ok ? "true" : "false") + "," +
               dump_compact(value) + ")");
}

void Bridge::reply_later(json id, bool ok, json value) {
  window_.dispatch([this, id = std::move(id), ok, value = std::move(value)] { reply(id, ok, value); });
}

void Bridge::progress_later(json id, json event) {
  window_.dispatch([this, id = std::move(id), event = std::move(event)] {
    window_.eval("window.__velkor_progress(" + dump_compact(id) + "," + dump_compact(event) + ")");
  });
}

void Bridge::emit(const std::string& event, const json& payload) {
  std::string js = "window.__velkor_event(" + dump_compact(event) + "," + dump_compact(payload) + ")";
  window_.dispatch([this, js = std::move(js)] { window_.eval(js); });
}

void Bridge::op_invoke(const json& id, const json& args) {
  auto cmd = text_arg(args, "cmd");
  if (!cmd) {
    reply(id, false, "نام دستور داده نشده است");
    return;
  }
  const json& cmd_args = args.contains("args") ? args["args"] : kNull;
  // Answers come from pool threads (the main thread never waits on a command), so each
  // is handed back to the main thread.
  const bool marked = startup_marks_on() && marked_.insert(*cmd).second && cmd->size() < 40;
  if (marked) startup_mark(("cmd_" + *cmd + "_in").c_str());
  dispatcher_.dispatch(*cmd, cmd_args, [this, id, marked, name = *cmd](app::Reply r) {
    if (marked) startup_mark(("cmd_" + name + "_done").c_str());
    if (r.ok) reply_later(id, true, std::move(r.value));
    else reply_later(id, false, r.error);
  });
}

void Bridge::op_window(std::string_view action, const json& id) {
  if (action == "minimize") window_.minimize();
  else if (action == "hide") window_.hide();
  else if (action == "show") {
    window_.show();
    window_.unminimize();
    window_.focus();
  } else if (action == "close") window_.request_close();
  else if (action == "toggleMaximize") window_.toggle_maximize();
  else if (action == "startDragging") window_.start_dragging();
  reply(id, true, nullptr);
}

void Bridge::op_dialog_open(const json& id, const json& args) {
  if (!args.is_object()) {
    reply(id, false, kBadArgs);
    return;
  }
  DialogOptions o;
  o.title = text_arg(args, "title").value_or("");
  o.multiple = flag_arg(args, "multiple");
  o.directory = flag_arg(args, "directory");
  if (auto f = args.find("filters"); f != args.end() && !f->is_null()) {
    if (!f->is_array()) {
      reply(id, false, kBadArgs);
      return;
    }
    for (const auto& entry : *f) {
      auto exts = entry.is_object() ? entry.find("extensions") : entry.end();
      if (!entry.is_object() || exts == entry.end() || !exts->is_array()) {
        reply(id, false, kBadArgs);
        return;
      }
      DialogFilter df{text_arg(entry, "name").value_or(""), {}};
      for (const auto& e : *exts) {
        std::string ext = e.is_string() ? e.get<std::string>() : "";
        // A pattern character in an extension would widen the filter.
        if (ext.empty() || (ext != "*" && ext.find_first_of("*?[]/\\") != std::string::npos)) {
          reply(id, false, kBadArgs);
          return;
        }
        df.extensions.push_back(ext);
      }
      o.filters.push_back(std::move(df));
    }
  }
  bool multiple = o.multiple && !o.directory;
  window_.open_dialog(o, [this, id, multiple](std::optional<std::vector<std::string>> paths) {
    if (!paths || paths->empty()) reply(id, true, nullptr);
    else if (multiple) reply(id, true, *paths);
    else reply(id, true, paths->front());
  });
}

void Bridge::op_open_url(const json& id, const json& args) {
  auto url = text_arg(args, "url");
  if (!url || !openable_address(*url)) {
    reply(id, false, "این نشانی باز نمی‌شود");
    return;
  }
  if (auto opened = window_.open_uri(*url); opened) reply(id, true, nullptr);
  else reply(id, false, "باز کردن نشانی ممکن نشد: " + opened.error());
}

void Bridge::op_reveal(const json& id, const json& args) {
  auto path = text_arg(args, "path");
  std::error_code ec;
  if (!path || path->empty() || !std::filesystem::path(*path).is_absolute() ||
      !std::filesystem::exists(*path, ec)) {
    reply(id, false, "این مسیر پیدا نشد");
    return;
  }
  if (auto shown = window_.reveal_item(*path); shown) reply(id, true, nullptr);
  else reply(id, false, "نمایش پوشه ممکن نشد: " + shown.error());
}

void Bridge::op_exit(const json& id, const json& args) {
  int code = 0;
  if (args.is_object() && args.contains("code")) {
    auto c = as_int64(args["code"]);
    if (!c || *c < 0 || *c > 255) {
      reply(id, false, kBadArgs);
      return;
    }
    code = static_cast<int>(*c);
  }
  hooks_.exit(code);
}

void Bridge::op_relaunch(const json& id, const json&) {
  // The setup program is about to quit this copy and start the new version: a copy
  // started now would be the old one, in the way of the setup's file replacement.
  if (updates_.handed_to_setup()) return;
  // Answered only when the restart failed; otherwise the program ends.
  hooks_.relaunch([this, id] { reply(id, false, "راه‌اندازی دوبارهٔ برنامه ممکن نشد"); });
}

void Bridge::op_update(update::Step step, const json& id) {
  auto progress = [this, id](const update::Progress& p) { progress_later(id, progress_json(p)); };
  const bool marked = step == update::Step::check && startup_marks_on() && marked_.insert("update_check").second;
  if (marked) startup_mark("cmd_update_check_in");
  updates_.run(step, progress, [this, id, step, marked](Result<std::optional<update::Available>> r) {
    if (marked) startup_mark("cmd_update_check_done");
    if (!r) return reply_later(id, false, r.error());
    if (step != update::Step::check || !*r) return reply_later(id, true, nullptr);
    const auto& a = **r;
    reply_later(id, true, json{{"version", a.version}, {"currentVersion", updates_.updater().settings().current_version},
                               {"date", a.date}, {"body", a.notes}});
  });
}

void Bridge::op_app_version(const json& id, const json&) { reply(id, true, std::string(build::kVersion)); }
void Bridge::op_app_name(const json& id, const json&) { reply(id, true, build::kProductName); }

}  // namespace velkor::shell
