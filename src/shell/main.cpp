// velkor: the program itself. The core behind a frameless web-view window, a tray
// icon, one running copy per user.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/autostart.h"
#include "app/engine_setup.h"
#include "app/host.h"
#include "build_config.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/instance.h"
#include "shell/shell_app.h"
#include "shell/startup_marks.h"
#include "shell/webview.h"
#include "store/data_folder.h"

namespace {

bool g_background = false;

// Every start-up failure leaves a log line (in the data folder's log even when another
// copy holds the folder) and, unless started in the tray, a message on screen.
[[noreturn]] void fatal(const std::string& why) {
  if (!velkor::logging::log_folder()) velkor::logging::set_log_folder(velkor::store::data_folder());
  velkor::logging::error("app.fatal", why);
  std::fprintf(stderr, "error while running Velkor: %s\n", why.c_str());
  std::fflush(stderr);
  velkor::shell::show_startup_failure(why, g_background);
  std::_Exit(1);
}

// Test runs only (VELKOR_TEST_MODE=1 in a build with the test hooks): the product reads
// none of the test knobs.
const char* test_knob(const char* name) {
#if VELKOR_TEST_HOOKS
  const char* mode = std::getenv("VELKOR_TEST_MODE");
  if (!mode || std::strcmp(mode, "1") != 0) return nullptr;
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
#else
  (void)name;
  return nullptr;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velkor;
  using namespace velkor::shell;
  startup_mark("main");

  ShellOptions options;
  // The platform's WebDriver starts the program with "--automation" and its inspector
  // address in the environment; nothing else turns automation on.
  app::Config config;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0 && std::getenv("WEBKIT_INSPECTOR_SERVER")) options.automation = true;
    // Only the autostart entry passes it: start in the tray, the window hidden.
    if (std::strcmp(argv[i], app::kBackgroundArg) == 0) config.background = true;
  }
  options.start_hidden = config.background;
  g_background = config.background;

  // Test runs point the service at loopback and take the stand-in engine's knobs.
  if (test_knob("VELKOR_TEST_MODE")) {
    if (const char* api = test_knob("VELKOR_TEST_API_BASE")) config.api_base = api;
    app::apply_engine_test_knobs(config);
    if (const char* sel = test_knob("VELKOR_TEST_READY_SELECTOR")) options.ready_selector = sel;
    options.no_bridge = test_knob("VELKOR_TEST_NO_BRIDGE") != nullptr;
    if (const char* ms = test_knob("VELKOR_TEST_TRAY_DELAY_MS")) {
      char* end = nullptr;
      long long n = std::strtoll(ms, &end, 10);
      if (*ms && *end == '\0' && n >= 0) options.tray_delay = std::chrono::milliseconds(n);
    }
  }
  if (config.api_base.empty()) config.api_base = build::kApiBase;
  options.api_base = config.api_base;
  startup_mark("config");

  // A later start hands over to the running copy before it touches the data folder,
  // which the running copy holds locked.
  auto instance = claim_single_instance();
  if (instance && (*instance)->role() == SingleInstance::Role::secondary) {
    logging::info("app.second_start");
    std::fflush(nullptr);
#if VELKOR_SANITIZED
    return 0;
#else
    std::_Exit(0);
#endif
  }
  startup_mark("single_instance");
  // A copy started by an update's restart waits for the old one to finish leaving; one
  // started with the system waits longer (the previous session's copy may still be ending).
  std::string error;
  if (!app::claim_data_folder(error, config.background ? std::chrono::seconds(60) : std::chrono::seconds(10)))
    fatal(error);

  startup_mark("data_folder");
  static ShellApp shell;
  // The log's start line, then AppState from the stored files and the command table.
  auto core = app::start_core(shell, shell, config);
  // Without the lock the program still runs: better than not at all.
  if (!instance) logging::warn("app.single_instance", logging::field("error", instance.error()));
  // After an update's restart: the program it replaced has ended (it held the data
  // folder until then) and can go. One still in use is removed at a later start.
  if (auto self = platform::executable_path())
    if (auto gone = platform::finish_pending_replace(*self); !gone) logging::warn("update.cleanup", logging::field("error", gone.error()));

  startup_mark("core");
  int toolkit_argc = 1;
  if (auto display = init_platform(toolkit_argc, argv); !display) fatal(display.error());
  startup_mark("toolkit");
  if (auto opened = shell.open(*core, instance ? std::move(*instance) : nullptr, options); !opened)
    fatal(opened.error());
  const int code = shell.run();

  std::fflush(nullptr);
#if VELKOR_SANITIZED
  // Sanitized builds end normally, so LeakSanitizer sees what the run kept. The core's
  // work stops first, while the window its events go to still exists.
  shell.stop_core();
  return code;
#else
  // Nothing is saved at exit; leave without unwinding the runtime's threads.
  std::_Exit(code);
#endif
}
