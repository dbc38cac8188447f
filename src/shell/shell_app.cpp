#include "shell/shell_app.h"

#include <asio/steady_timer.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "app/tunnel_ops.h"
#include "log/log.h"
#include "platform/process.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/startup_marks.h"

namespace velkor::shell {
namespace {

// The tray's picture for a state the model names ("connected", "connecting", "down").
std::string_view tray_icon_png(const std::string& icon) {
  auto png = shell_resource("tray-" + icon + ".png");
  return png.empty() ? shell_resource("icon-256.png") : png;
}

std::string content_security_policy(const std::string& api_base) {
  return "default-src 'self'; img-src 'self' data: https: " + api_base +
         "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self' ipc:";
}

// Benchmarks only: once an element matching the selector is on the page, the page
// posts {"velkorReady": timeOrigin, "steps": {...}} and the program prints each page step
// as "velkor.mark step=page_NAME epoch_us=N", then "velkor.ready epoch_ms=N page_start_ms=M"
// on stderr (M: when the navigation began). The steps are the loading milestones the
// view records (document, script, style, font, first paint) and the page's own
// "velkor:NAME" performance marks. An observer, not polling, so the measurement adds no
// work of its own.
std::string ready_probe_script(const std::string& selector) {
  return "((post) => {\n"
         "  if (window !== window.top) return;\n"
         "  const sel = " + dump_compact(json(selector)) + ";\n"
         "  let done = false;\n"
         "  const steps = () => {\n"
         "    const out = {}, nav = performance.getEntriesByType('navigation')[0];\n"
         "    if (nav) for (const k of ['responseEnd', 'domInteractive', 'domContentLoadedEventEnd', 'loadEventEnd'])\n"
         "      if (nav[k] > 0) out[k] = nav[k];\n"
         "    for (const r of performance.getEntriesByType('resource')) {\n"
         "      const ext = (r.name.match(/\\.(\\w+)$/) || [])[1];\n"
         "      if (ext && !out['got_' + ext]) out['got_' + ext] = r.responseEnd;\n"
         "    }\n"
         "    for (const p of performance.getEntriesByType('paint')) out[p.name.replace(/-/g, '_')] = p.startTime;\n"
         "    for (const m of performance.getEntriesByType('mark'))\n"
         "      if (m.name.startsWith('velkor:')) out[m.name.slice(7)] = m.startTime;\n"
         "    out.ready = performance.now();\n"
         "    return out;\n"
         "  };\n"
         "  const check = () => {\n"
         "    if (done || !document.querySelector(sel)) return;\n"
         "    done = true;\n"
         "    seen.disconnect();\n"
         "    post(JSON.stringify({ velkorReady: String(Math.round(performance.timeOrigin)), steps: steps() }));\n"
         "  };\n"
         "  const seen = new MutationObserver(check);\n"
         "  seen.observe(document, { childList: true, subtree: true });\n"
         "})";
}

bool report_ready(std::string_view message) {
  constexpr std::string_view kTag = "{\"velkorReady\":";
  if (message.substr(0, kTag.size()) != kTag) return false;
  auto parsed = parse_json_strict(message);
  if (!parsed || !parsed->is_object() || !(*parsed)["velkorReady"].is_string()) return false;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string origin_ms = (*parsed)["velkorReady"].get<std::string>();
  const json& steps = (*parsed)["steps"];
  if (steps.is_object()) {
    const double origin = std::strtod(origin_ms.c_str(), nullptr);
    for (auto it = steps.begin(); it != steps.end(); ++it) {
      if (!it.value().is_number()) continue;
      double at_us = (origin + it.value().get<double>()) * 1000.0;
      std::string name;
      for (char c : it.key()) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      std::fprintf(stderr, "velkor.mark step=page_%s epoch_us=%lld\n", name.c_str(), static_cast<long long>(at_us));
    }
  }
  std::fprintf(stderr, "velkor.ready epoch_ms=%lld page_start_ms=%s\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()),
               origin_ms.c_str());
  std::fflush(stderr);
  return true;
}

WindowOptions main_window(const ShellOptions& o) {
  WindowOptions w;
  w.title = "Velkor";
  w.width = 980;
  w.height = 660;
  w.min_width = 880;
  w.min_height = 600;
  w.decorated = false;
  if (!o.no_bridge) w.bridge_scripts = {std::string(shell_resource("bridge.js"))};
  if (!o.ready_selector.empty()) w.bridge_scripts.push_back(ready_probe_script(o.ready_selector));
  w.csp = content_security_policy(o.api_base);
  // Drawn into the window's icon properties as it is shown: a quarter of the pixels of the
  // 256 px picture, which cost that step 20–45 ms.
  w.icon_png = shell_resource("icon-128.png");
  w.automation = o.automation;
  return w;
}

std::optional<PageFile> serve_page(std::string_view path) {
  auto a = find_page_asset(path);
  if (!a) return std::nullopt;
  return PageFile{a->data, a->mime};
}

}  // namespace

ShellApp::ShellApp() = default;
ShellApp::~ShellApp() = default;

Result<void> ShellApp::open(app::Core& core, std::unique_ptr<SingleInstance> instance, const ShellOptions& options) {
  core_ = &core;
  auto window = create_window(main_window(options), &serve_page);
  if (!window) return fail("window: " + window.error());
  startup_mark("web_view");
  window_ = std::move(*window);

  updater_ = std::make_unique<update::Updater>(update::default_settings());
  updates_ = std::make_unique<update::Session>(*updater_, core.runtime.blocking_pool());
  ProcessHooks hooks;
  hooks.exit = [this](int code) { quit(code); };
  hooks.relaunch = [this](std::function<void()> failed) { relaunch(std::move(failed)); };
  startup_mark("updater");
  bridge_ = std::make_unique<Bridge>(*window_, core.dispatcher, *updates_, std::move(hooks));
  ready_probe_ = !options.ready_selector.empty();
  window_->on_message([this](std::string_view m) {
    if (!on_page_message(m)) bridge_->handle(m);
  });
  // The system's close gesture hides the window; the tray and the tunnel stay. A program
  // that could not make its tray ends instead of going on unseen.
  window_->on_close_requested([this] {
    ensure_tray();
    if (!tray_) return quit(0);
    window_->hide();
    // The first close ever says where the program went, once.
    if (app::take_close_notice(core_->ctx) && core_->ctx.state.preferences.copy().notifications) {
      const auto n = app::kept_in_tray_notice();
      tray_->notify(n.title, n.body);
    }
  });
  // Logoff or shutdown ends the program without a quit: the tunnel goes down first.
  window_->on_session_end([this] { end_session(); });
  keep_instance(std::move(instance));

  // The page starts loading (the view starts its processes) before the window is shown.
  startup_mark("bridge");
  window_->navigate("index.html");
  updates_->prefetch_check();
  // The page's first `bootstrap` asks for it; the outside programs run meanwhile.
  core.state.engine_probe.start(core.runtime.blocking_pool());
  startup_mark("navigate");

  live_.store(window_.get());
  // Started with the system: the tray is all there is of the program, so it comes first,
  // and a start without it fails.
  if (options.start_hidden) {
    if (auto made = make_tray(); !made) return fail("tray: " + made.error());
    logging::info("app.start_hidden");
    return {};
  }
  window_->show();
  window_->focus();
  startup_mark("shown");
  // The tray is no part of the first screen, and on Linux it costs the main thread a
  // D-Bus registration and an icon-theme search while the page is loading: it comes a
  // moment later, or at once when the window is closed before that.
  auto timer = std::make_shared<asio::steady_timer>(core.runtime.pool(), options.tray_delay);
  timer->async_wait([this, timer](const std::error_code& ec) {
    if (ec) return;
    if (Window* w = live_.load()) w->dispatch([this] { ensure_tray(); });
  });
  return {};
}

Result<void> ShellApp::make_tray() {
  TrayOptions t;
  t.id = "main";
  t.status_text = tray_model_.tooltip();
  tray_icon_ = tray_model_.icon();
  t.icon_png = tray_icon_png(tray_icon_);
  for (auto& e : tray_model_.items()) t.items.push_back({e.id, e.label});
  t.on_activate = [this] { show_main_window(); };
  t.on_item = [this](const std::string& id) { tray_item(id); };
  auto tray = create_tray(std::move(t));
  if (!tray) return fail(tray.error());
  tray_ = std::move(*tray);
  startup_mark("tray");
  return {};
}

void ShellApp::tray_item(const std::string& id) {
  if (id == "show") show_main_window();
  else if (id == "connect") app::spawn_tray_connect(core_->ctx);
  else if (id == "disconnect") core_->dispatcher.in_order(app::tray_disconnect_job(core_->ctx));
  else if (id == "quit") quit(0);
}

void ShellApp::ensure_tray() {
  if (tray_ || tray_failed_) return;
  if (auto made = make_tray(); !made) {
    tray_failed_ = true;
    logging::error("shell.tray_failed", logging::field("error", made.error()));
  }
}

void ShellApp::show_tray(const std::optional<app::TrayNotice>& notice) {
  if (!tray_) return;
  tray_->set_status_text(tray_model_.tooltip());
  if (tray_icon_ != tray_model_.icon()) {
    tray_icon_ = tray_model_.icon();
    tray_->set_icon(tray_icon_png(tray_icon_), "velkor-tray-" + tray_icon_);
    std::vector<TrayItem> items;
    for (auto& e : tray_model_.items()) items.push_back({e.id, e.label});
    tray_->set_items(std::move(items));
  }
  if (notice && core_->ctx.state.preferences.copy().notifications) tray_->notify(notice->title, notice->body);
}

int ShellApp::run() {
  window_->run();
  // The process ends without unwinding: the tray's icon goes now, or it stays behind.
  tray_.reset();
  return window_->exit_code();
}

void ShellApp::end_session() {
  auto done = std::make_shared<std::promise<void>>();
  auto stopped = done->get_future();
  core_->dispatcher.in_order([this, done] {
    app::tray_quit(core_->ctx);
    done->set_value();
  });
  if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    logging::warn("app.session_end", "error=the tunnel did not stop in time");
  tray_.reset();
}

void ShellApp::stop_core() {
  core_->runtime.pool().stop();
  core_->runtime.join();
  live_.store(nullptr);
}

// The page found no bridge on its own origin (it shows its error screen): said on the
// view's raw channel, since the bridge is what is missing.
bool ShellApp::on_page_message(std::string_view message) {
  constexpr std::string_view kNoBridge = "{\"velkorNoBridge\":";
  if (message.substr(0, kNoBridge.size()) == kNoBridge) {
    logging::error("window.no_bridge", logging::field("page", message.substr(0, 200)));
    return true;
  }
  return ready_probe_ && report_ready(message);
}

void ShellApp::keep_instance(std::unique_ptr<SingleInstance> instance) {
  instance_ = std::move(instance);
  if (instance_ && instance_->role() == SingleInstance::Role::primary) {
    instance_->on_second_start([this] { show_main_window(); });
    // The installer asks a running copy to leave: the same as the tray's quit.
    instance_->on_quit_request([this] { quit(0); });
  }
}

void ShellApp::quit(int code) {
  core_->dispatcher.in_order([this, code] {
    app::tray_quit(core_->ctx);
    window_->dispatch([this, code] { window_->terminate(code); });
  });
}

// The hand-over to the new copy touches the single-instance channel, which lives on the
// main loop.
void ShellApp::relaunch(std::function<void()> failed) {
  core_->dispatcher.in_order([this, failed = std::move(failed)]() mutable {
    app::tray_quit(core_->ctx);
    window_->dispatch([this, failed = std::move(failed)] { restart_now(failed); });
  });
}

void ShellApp::restart_now(const std::function<void()>& failed) {
  // The new copy must become the running one.
  const bool held = instance_ != nullptr;
  if (held) instance_->release();
  const auto self = updater_->settings().target;
  auto started = self.empty() ? Result<void>(fail("no path")) : platform::spawn_detached(self);
  if (started) {
    logging::info("app.relaunch");
    window_->terminate(0);
    return;
  }
  logging::error("app.relaunch", logging::field("error", started.error()));
  // This copy goes on running: it must be the one a later start hands over to.
  if (held) {
    auto again = claim_single_instance();
    if (again) keep_instance(std::move(*again));
    else logging::warn("app.single_instance", logging::field("error", again.error()));
  }
  failed();
}

void ShellApp::emit(const std::string& event, const json& payload) {
  if (!live_.load()) return;
  bridge_->emit(event, payload);
  if (event == "tunnel-state" || event == "tunnel-lost")
    if (Window* w = live_.load()) w->dispatch([this, event, payload] { show_tray(tray_model_.on_event(event, payload)); });
}

void ShellApp::set_tray_status(bool connected) {
  if (Window* w = live_.load()) w->dispatch([this, connected] { show_tray(tray_model_.set_connected(connected)); });
}

void ShellApp::set_tray_reconnecting() {
  if (Window* w = live_.load()) w->dispatch([this] { show_tray(tray_model_.set_reconnecting()); });
}

void ShellApp::set_tray_connecting() {
  if (Window* w = live_.load()) w->dispatch([this] { show_tray(tray_model_.set_connecting()); });
}

void ShellApp::set_tray_problem(const std::string& why) {
  if (Window* w = live_.load()) w->dispatch([this, why] { show_tray(tray_model_.set_problem(why)); });
}

void ShellApp::show_main_window() {
  if (Window* w = live_.load())
    w->dispatch([w] {
      w->show();
      w->unminimize();
      w->focus();
    });
}

}  // namespace velkor::shell
