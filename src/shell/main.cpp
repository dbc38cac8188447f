// velkor: the program itself. The core behind a frameless web-view window, a tray
// icon, one running copy per user.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/engine_setup.h"
#include "app/host.h"
#include "app/tray_text.h"
#include "app/tunnel_ops.h"
#include "build_config.h"
#include "common/events.h"
#include "log/log.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/instance.h"
#include "shell/update/updater.h"
#include "shell/webview.h"

namespace velkor::shell {
namespace {

constexpr const char* kScheme = "velkor";
constexpr const char* kOrigin = "velkor://app/";

int fatal(const std::string& why) {
  logging::error("app.fatal", why);
  std::fprintf(stderr, "error while running Velkor: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

bool test_mode() {
#if VELKOR_TEST_HOOKS
  const char* t = std::getenv("VELKOR_TEST_MODE");
  return t && std::strcmp(t, "1") == 0;
#else
  return false;
#endif
}

std::string content_security_policy(const std::string& api_base) {
  return "default-src 'self'; img-src 'self' data: https: " + api_base +
         "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self' ipc:";
}

// What the core reports through. Calls may arrive from any thread and before the
// window exists; they reach the main thread through the engine.
class Shell final : public EventSink, public TrayStatus {
 public:
  void attach(Engine* engine, Tray* tray, Bridge* bridge) {
    tray_ = tray;
    bridge_ = bridge;
    engine_.store(engine);
  }
  void emit(const std::string& event, const json& payload) override {
    if (engine_.load()) bridge_->emit(event, payload);
  }
  void set_tray_status(bool connected) override {
    if (Engine* e = engine_.load())
      e->dispatch([this, connected] { tray_->set_status_text(connected ? app::kTrayConnected : app::kTrayDisconnected); });
  }
  void show_main_window() override {
    if (Engine* e = engine_.load())
      e->dispatch([e] {
        e->show();
        e->unminimize();
        e->focus();
      });
  }

 private:
  std::atomic<Engine*> engine_{nullptr};
  Tray* tray_ = nullptr;
  Bridge* bridge_ = nullptr;
};

// Benchmarks only: once an element matching the selector is on the page, the page
// posts {"velkorReady": timeOrigin} and the program prints
// "velkor.ready epoch_ms=N page_start_ms=M" on stderr (M: when the navigation began).
// An observer, not polling, so the measurement adds no work of its own.
std::string ready_probe_script(const std::string& selector) {
  return "(() => {\n"
         "  const sel = " + dump_compact(json(selector)) + ";\n"
         "  let done = false;\n"
         "  const check = () => {\n"
         "    if (done || !document.querySelector(sel)) return;\n"
         "    done = true;\n"
         "    seen.disconnect();\n"
         "    window.webkit.messageHandlers.velkor.postMessage(\n"
         "      JSON.stringify({ velkorReady: String(Math.round(performance.timeOrigin)) }));\n"
         "  };\n"
         "  const seen = new MutationObserver(check);\n"
         "  seen.observe(document, { childList: true, subtree: true });\n"
         "})();\n";
}

bool report_ready(std::string_view message) {
  constexpr std::string_view kTag = "{\"velkorReady\":";
  if (message.substr(0, kTag.size()) != kTag) return false;
  auto parsed = parse_json_strict(message);
  if (!parsed || !parsed->is_object() || !(*parsed)["velkorReady"].is_string()) return false;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::fprintf(stderr, "velkor.ready epoch_ms=%lld page_start_ms=%s\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()),
               (*parsed)["velkorReady"].get<std::string>().c_str());
  std::fflush(stderr);
  return true;
}

}  // namespace
}  // namespace velkor::shell

int main(int argc, char** argv) {
  using namespace velkor;
  using namespace velkor::shell;

  // WebKit's WebDriver starts the program with "--automation" and its inspector
  // address in the environment; nothing else turns automation on.
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0 && std::getenv("WEBKIT_INSPECTOR_SERVER")) automation = true;

  app::Config config;
  // Test runs (VELKOR_TEST_MODE=1 only) point the service at loopback and take the
  // stand-in engine's knobs; the product reads none of these.
  if (test_mode()) {
    if (const char* api = std::getenv("VELKOR_TEST_API_BASE"); api && *api) config.api_base = api;
    app::apply_engine_test_knobs(config);
  }
  if (config.api_base.empty()) config.api_base = build::kApiBase;

  // A later start hands over to the running copy before it touches the data folder,
  // which the running copy holds locked.
  std::string error;
  auto instance = claim_single_instance(error);
  if (instance && instance->role() == SingleInstance::Role::secondary) {
    logging::info("app.second_start");
    std::fflush(nullptr);
#if VELKOR_SANITIZED
    return 0;
#else
    std::_Exit(0);
#endif
  }
  const std::string instance_error = instance ? std::string() : error;
  // A copy started by an update's restart waits for the old one to finish leaving.
  if (!app::claim_data_folder(error, std::chrono::seconds(10))) fatal(error);

  static Shell shell;
  // The log's start line, then AppState from the stored files and the command table.
  auto core = app::start_core(shell, shell, config);
  if (!instance) logging::warn("app.single_instance", "error=" + instance_error);  // run anyway: better than not at all

  int gtk_argc = 1;
  if (!init_platform(gtk_argc, argv, error)) fatal(error);

  std::unique_ptr<Engine> engine;
  Engine* engine_ptr = nullptr;

  WindowOptions w;
  w.title = "Velkor";
  w.width = 980;
  w.height = 660;
  w.min_width = 880;
  w.min_height = 600;
  w.decorated = false;
  w.init_script = std::string(shell_resource("bridge.js"));
  std::string ready_selector;
  if (const char* sel = std::getenv("VELKOR_TEST_READY_SELECTOR"); sel && *sel && test_mode()) {
    ready_selector = sel;
    w.init_script += ready_probe_script(ready_selector);
  }
  w.scheme = kScheme;
  w.origin = kOrigin;
  w.csp = content_security_policy(config.api_base);
  w.icon_png = shell_resource("icon-256.png");
  w.automation = automation;
  static const PageServer serve = [](std::string_view path) -> std::optional<PageFile> {
    auto a = find_page_asset(path);
    if (!a) return std::nullopt;
    return PageFile{a->data, a->mime};
  };
  engine = create_engine(w, serve, error);
  if (!engine) fatal("window: " + error);
  engine_ptr = engine.get();

  update::Updater updater(update::default_settings());
  ProcessHooks hooks;
  // The tunnel stop runs engine commands: off the main thread, in line with the direct
  // commands, then the loop ends on the main thread.
  auto quit = [&core, &engine_ptr](int code) {
    core->dispatcher.in_order([&core, &engine_ptr, code] {
      app::tray_quit(core->ctx);
      engine_ptr->dispatch([&engine_ptr, code] { engine_ptr->terminate(code); });
    });
  };
  hooks.exit = quit;
  // The tunnel stop goes the same way as for quitting; the hand-over to the new copy
  // touches the single-instance socket, which lives on the main loop.
  hooks.relaunch = [&](std::function<void()> failed) {
    core->dispatcher.in_order([&, failed = std::move(failed)]() mutable {
      app::tray_quit(core->ctx);
      engine_ptr->dispatch([&, failed = std::move(failed)] {
        if (instance) instance->release();  // the new copy must become the running one
        std::string err;
        std::string self = updater.settings().target.string();
        if (!self.empty() && spawn_detached(self, err)) {
          logging::info("app.relaunch");
          engine_ptr->terminate(0);
          return;
        }
        logging::error("app.relaunch", "error=" + (self.empty() ? std::string("no path") : err));
        // This copy goes on running: it must be the one a later start hands over to.
        if (instance) {
          std::string claim_error;
          instance = claim_single_instance(claim_error);
          if (instance && instance->role() == SingleInstance::Role::primary)
            instance->on_second_start([] { shell.show_main_window(); });
          else if (!instance)
            logging::warn("app.single_instance", "error=" + claim_error);
        }
        failed();
      });
    });
  };
  Bridge bridge(*engine, core->dispatcher, updater, hooks);
  engine->on_message([&bridge, probe = !ready_selector.empty()](std::string_view m) {
    if (probe && report_ready(m)) return;
    bridge.handle(m);
  });
  // The system's close gesture hides the window; the tray and the tunnel stay.
  engine->on_close_requested([&engine] { engine->hide(); });
  if (instance) instance->on_second_start([] { shell.show_main_window(); });

  // The page starts loading (WebKit spawns its processes) while the tray is set up;
  // the window is shown once the tray exists.
  engine->navigate(std::string(kOrigin) + "index.html");
  bridge.prefetch_update_check();

  TrayOptions tray_opts;
  tray_opts.id = "main";
  tray_opts.status_text = app::kTrayDisconnected;
  tray_opts.icon_png = shell_resource("icon-256.png");
  tray_opts.items = {{"show", "نمایش پنجره"}, {"disconnect", "قطع اتصال"}, {"quit", "خروج"}};
  tray_opts.on_activate = [] { shell.show_main_window(); };
  tray_opts.on_item = [&core, &quit](const std::string& id) {
    if (id == "show") shell.show_main_window();
    else if (id == "disconnect") core->dispatcher.in_order([&core] { app::tray_disconnect(core->ctx); });
    else if (id == "quit") quit(0);
  };
  auto tray = create_tray(std::move(tray_opts), error);
  if (!tray) fatal("tray: " + error);
  shell.attach(engine.get(), tray.get(), &bridge);
  engine->show();
  engine->focus();
  engine->run();

  std::fflush(nullptr);
#if VELKOR_SANITIZED
  // Sanitized builds end normally, so LeakSanitizer sees what the run kept. The core's
  // work stops first, while the window its events go to still exists.
  core->runtime.pool().stop();
  core->runtime.join();
  shell.attach(nullptr, nullptr, nullptr);
  return engine->exit_code();
#else
  // Nothing is saved at exit; leave without unwinding the runtime's threads.
  std::_Exit(engine->exit_code());
#endif
}
