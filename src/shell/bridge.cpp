#include "shell/bridge.h"

#include <thread>

#include "app/protocol.h"
#include "build_config.h"
#include "log/log.h"

namespace velkor::shell {
namespace {

const char* const kRefused = "این عملیات برای صفحهٔ برنامه مجاز نیست";
const char* const kBadArgs = "ورودی‌های این عملیات درست نیست";
const json kNull;
// How long the start-up update check may stand in for the page's first one.
constexpr std::chrono::seconds kPrefetchFresh{60};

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

Bridge::Bridge(Engine& engine, app::Dispatcher& dispatcher, update::Updater& updater, ProcessHooks hooks)
    : engine_(engine), dispatcher_(dispatcher), updater_(updater), hooks_(std::move(hooks)) {}

const std::map<std::string, Bridge::Op, std::less<>>& Bridge::table() {
  auto window = [](const char* action) {
    return [action](Bridge& b, const json& id, const json&) { b.op_window(action, id); };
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
      {"updater.check", &Bridge::op_update_check},
      {"updater.download", &Bridge::op_update_download},
      {"updater.install", &Bridge::op_update_install},
      {"updater.downloadAndInstall", &Bridge::op_update_download_install},
      {"app.version", &Bridge::op_app_version},
      {"app.name", &Bridge::op_app_name},
  };
  return ops;
}

bool Bridge::permitted(std::string_view op) { return table().count(op) > 0; }

void Bridge::handle(std::string_view message) {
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
    logging::warn("shell.op_refused", "op=" + op.value_or("?").substr(0, 64));
    reply(id, false, kRefused);
    return;
  }
  json args = msg.contains("args") ? std::move(msg["args"]) : json(nullptr);
  it->second(*this, id, args);
}

void Bridge::reply(const json& id, bool ok, const json& value) {
  engine_.eval("window.__velkor_reply(" + dump_compact(id) + "," + (ok ? "true" : "false") + "," +
               dump_compact(value) + ")");
}

void Bridge::reply_later(json id, bool ok, json value) {
  engine_.dispatch([this, id = std::move(id), ok, value = std::move(value)] { reply(id, ok, value); });
}

void Bridge::progress_later(json id, json event) {
  engine_.dispatch([this, id = std::move(id), event = std::move(event)] {
    engine_.eval("window.__velkor_progress(" + dump_compact(id) + "," + dump_compact(event) + ")");
  });
}

void Bridge::emit(const std::string& event, const json& payload) {
  std::string js = "window.__velkor_event(" + dump_compact(event) + "," + dump_compact(payload) + ")";
  engine_.dispatch([this, js = std::move(js)] { engine_.eval(js); });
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
  dispatcher_.dispatch(*cmd, cmd_args, [this, id](app::Reply r) {
    if (r.ok) reply_later(id, true, std::move(r.value));
    else reply_later(id, false, r.error);
  });
}

void Bridge::op_window(std::string_view action, const json& id) {
  if (action == "minimize") engine_.minimize();
  else if (action == "hide") engine_.hide();
  else if (action == "show") {
    engine_.show();
    engine_.unminimize();
    engine_.focus();
  } else if (action == "close") engine_.request_close();
  else if (action == "toggleMaximize") engine_.toggle_maximize();
  else if (action == "startDragging") engine_.start_dragging();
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
  engine_.open_dialog(o, [this, id, multiple](std::optional<std::vector<std::string>> paths) {
    if (!paths || paths->empty()) reply(id, true, nullptr);
    else if (multiple) reply(id, true, *paths);
    else reply(id, true, paths->front());
  });
}

void Bridge::op_open_url(const json& id, const json& args) {
  auto url = text_arg(args, "url");
  // Web addresses only: a file: or custom-scheme address would run whatever handles it.
  auto lower = url.value_or("");
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!url || !(lower.rfind("https://", 0) == 0 || lower.rfind("http://", 0) == 0 || lower.rfind("mailto:", 0) == 0)) {
    reply(id, false, "این نشانی باز نمی‌شود");
    return;
  }
  std::string err;
  if (engine_.open_uri(*url, err)) reply(id, true, nullptr);
  else reply(id, false, "باز کردن نشانی ممکن نشد: " + err);
}

void Bridge::op_reveal(const json& id, const json& args) {
  auto path = text_arg(args, "path");
  std::error_code ec;
  if (!path || path->empty() || !std::filesystem::path(*path).is_absolute() ||
      !std::filesystem::exists(*path, ec)) {
    reply(id, false, "این مسیر پیدا نشد");
    return;
  }
  std::string err;
  if (engine_.reveal_item(*path, err)) reply(id, true, nullptr);
  else reply(id, false, "نمایش پوشه ممکن نشد: " + err);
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
  // Answered only when the restart failed; otherwise the program ends.
  hooks_.relaunch([this, id] { reply(id, false, "راه‌اندازی دوبارهٔ برنامه ممکن نشد"); });
}

void Bridge::op_update_check(const json& id, const json&) { update_job(id, false, false); }
void Bridge::op_update_download(const json& id, const json&) { update_job(id, true, false); }
void Bridge::op_update_install(const json& id, const json&) { update_job(id, false, true); }
void Bridge::op_update_download_install(const json& id, const json&) { update_job(id, true, true); }

void Bridge::prefetch_update_check() {
  auto promise = std::make_shared<std::promise<CheckResult>>();
  {
    std::lock_guard g(update_m_);
    prefetch_ = Prefetch{promise->get_future().share(), std::chrono::steady_clock::now()};
  }
  std::thread([this, promise] { promise->set_value(updater_.check()); }).detach();
}

void Bridge::update_job(json id, bool download, bool install) {
  if (update_busy_.exchange(true)) {
    reply(id, false, "به‌روزرسانی دیگری در جریان است");
    return;
  }
  std::thread([this, id, download, install] {
    bool check = !download && !install;
    auto finish = [&](bool ok, json value) {
      update_busy_ = false;
      reply_later(id, ok, std::move(value));
    };
    if (check) {
      // The start-up check answers the page's first one while it is fresh; any later
      // check asks the server again.
      std::optional<std::shared_future<CheckResult>> early;
      {
        std::lock_guard g(update_m_);
        if (prefetch_ && std::chrono::steady_clock::now() - prefetch_->started < kPrefetchFresh)
          early = prefetch_->result;
        prefetch_.reset();
      }
      auto r = early ? early->get() : updater_.check();
      if (!r) return finish(false, r.error());
      std::lock_guard g(update_m_);
      available_ = *r;
      if (!*r) return finish(true, nullptr);
      const auto& a = **r;
      return finish(true, json{{"version", a.version}, {"currentVersion", updater_.settings().current_version},
                               {"date", a.date}, {"body", a.notes}});
    }
    std::optional<update::Available> avail;
    {
      std::lock_guard g(update_m_);
      avail = available_;
    }
    if (download) {
      if (!avail) return finish(false, "به‌روزرسانی تازه‌ای پیدا نشده است");
      auto staged = updater_.download(*avail, [&](const update::Progress& p) { progress_later(id, progress_json(p)); });
      if (!staged) return finish(false, staged.error());
      std::lock_guard g(update_m_);
      staged_ = *staged;
    }
    if (install) {
      std::optional<std::filesystem::path> staged;
      {
        std::lock_guard g(update_m_);
        staged = staged_;
        staged_.reset();
      }
      if (!staged) return finish(false, "به‌روزرسانی هنوز دریافت نشده است");
      if (auto r = updater_.install(*staged); !r) return finish(false, r.error());
    }
    finish(true, nullptr);
  }).detach();
}

void Bridge::op_app_version(const json& id, const json&) { reply(id, true, build::kVersion); }
void Bridge::op_app_name(const json& id, const json&) { reply(id, true, build::kProductName); }

}  // namespace velkor::shell
