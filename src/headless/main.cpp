// velkor-headless: the core without a window, driven by JSON lines on stdin.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "app/engine_setup.h"
#include "app/library_knob.h"
#include "app/wake.h"
#include "app/host.h"
#include "app/protocol.h"
#include "app/tray_model.h"
#include "app/tunnel_ops.h"
#include "common/json.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "store/data_folder.h"

namespace {
using velkor::json;

class Output {
 public:
  void line(const json& j) { text(velkor::dump_compact(j)); }
  void text(std::string s) {
    s += '\n';
    std::lock_guard g(m_);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex m_;
};

// Reports the tray as the window shell draws it: a "tray_tooltip" line for each status
// the core sets, "tray_state" (state, icon, menu) when that changes, and
// "tray_notification" for each notification shown.
class HeadlessShell : public velkor::EventSink, public velkor::TrayStatus {
 public:
  explicit HeadlessShell(Output& out) : out_(out) {}
  void emit(const std::string& event, const json& payload) override {
    out_.line(json{{"event", event}, {"payload", payload}});
    std::lock_guard g(m_);
    after(tray_.on_event(event, payload), false);
  }
  void set_tray_status(bool connected) override {
    std::lock_guard g(m_);
    after(tray_.set_connected(connected), true);
  }
  void set_tray_reconnecting() override {
    std::lock_guard g(m_);
    after(tray_.set_reconnecting(), true);
  }
  void set_tray_connecting() override {
    std::lock_guard g(m_);
    after(tray_.set_connecting(), true);
  }
  void set_tray_problem(const std::string& why) override {
    std::lock_guard g(m_);
    after(tray_.set_problem(why), true);
  }
  void show_main_window() override { out_.line(json{{"window", "shown"}}); }
  // The window's close: the first one says the program stays in the tray.
  void window_closed(bool first) {
    std::lock_guard g(m_);
    if (first) notify(velkor::app::kept_in_tray_notice());
  }
  void notifications_from(std::function<bool()> on) { notifications_on_ = std::move(on); }

 private:
  void after(const std::optional<velkor::app::TrayNotice>& notice, bool tooltip) {
    if (tooltip) out_.line(json{{"tray_tooltip", tray_.tooltip()}});
    json report = velkor::app::tray_report(tray_);
    if (report != last_) out_.line(json{{"tray_state", report}});
    last_ = std::move(report);
    if (notice) notify(*notice);
  }
  void notify(const velkor::app::TrayNotice& n) {
    if (!notifications_on_ || notifications_on_()) out_.line(json{{"tray_notification", velkor::app::notice_report(n)}});
  }

  Output& out_;
  std::mutex m_;
  velkor::app::TrayModel tray_;
  json last_;
  std::function<bool()> notifications_on_;
};

// Counts task commands still running, so the end of input waits for their answers.
class InFlight {
 public:
  void begin() {
    std::lock_guard g(m_);
    ++n_;
  }
  void end() {
    std::lock_guard g(m_);
    if (--n_ == 0) cv_.notify_all();
  }
  void wait_idle() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return n_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

int usage(const char* msg) {
  std::fprintf(stderr, "velkor-headless: %s\nusage: velkor-headless [--data-dir DIR] [--api-base URL] [--background]\n", msg);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  // The protocol is lines ended by "\n" in UTF-8, passed through byte for byte.
  velkor::platform::use_binary_stdio();
  velkor::app::Config config;
  velkor::app::apply_engine_test_knobs(config);
  velkor::app::apply_library_test_knob(config);
  velkor::app::apply_wake_test_knob(config);
  const auto args = velkor::platform::program_arguments(argc, argv);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--data-dir" || a == "--api-base") && i + 1 < args.size()) {
      const std::string& v = args[++i];
      if (v.empty()) return usage("empty value");
      if (a == "--data-dir") velkor::store::set_data_folder_override(velkor::platform::path_from_utf8(v));
      else config.api_base = v;
    } else if (a == "--background") {
      // As the autostart entry starts the window program: the connect made at start.
      config.background = true;
    } else {
      return usage(("unknown argument: " + a).c_str());
    }
  }
  // The autostart entry names the window program built beside this one.
  if (auto self = velkor::platform::executable_path())
    config.window_program = self->parent_path() / ("velkor" + self->extension().string());

  // Test knob: tests shorten the web service deadline instead of waiting the
  // product's 20 seconds. Only this developer program reads it.
  if (auto ms = velkor::platform::environment_variable("VELKOR_TEST_API_DEADLINE_MS")) {
    long v = std::strtol(ms->c_str(), nullptr, 10);
    if (v > 0) config.api_deadline = std::chrono::milliseconds(v);
  }

  if (std::string error; !velkor::app::claim_data_folder(error)) {
    std::fprintf(stderr, "velkor-headless: %s\n", error.c_str());
    return 1;
  }

  Output out;
  HeadlessShell shell(out);
  auto core = velkor::app::start_core(shell, shell, config);
  shell.notifications_from([&core] { return core->state.preferences.copy().notifications; });
  auto& dispatcher = core->dispatcher;
  InFlight inflight;

  // Buffered reads: large lines (a pasted configuration) would otherwise go byte by byte.
  std::ios::sync_with_stdio(false);
  std::string line;
  using velkor::app::LineStatus;
  using velkor::app::Request;
  for (LineStatus st; (st = velkor::app::read_line(std::cin, line)) != LineStatus::end;) {
    if (st == LineStatus::too_long) {
      out.text(velkor::app::answer_line("null", velkor::app::Reply::failure(velkor::app::kMessageTooLong)));
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Request req = velkor::app::parse_request(line);
    if (req.kind == Request::Kind::refused) {
      out.text(velkor::app::answer_line(req.id, velkor::app::Reply::failure(req.error)));
      continue;
    }
    if (req.kind == Request::Kind::tray) {
      // The tunnel stop waits for the direct commands sent before it, as in the window.
      if (req.name == "show") shell.show_main_window();
      else if (req.name == "disconnect") dispatcher.in_order(velkor::app::tray_disconnect_job(core->ctx));
      else if (req.name == "connect") velkor::app::spawn_tray_connect(core->ctx);
      else if (req.name == "close") shell.window_closed(velkor::app::take_close_notice(core->ctx));
      else if (req.name == "quit") {
        dispatcher.in_order([&core] { velkor::app::tray_quit(core->ctx); });
        break;
      }
      continue;
    }
    inflight.begin();
    dispatcher.dispatch(req.name, req.args, [&out, &inflight, id = std::move(req.id)](velkor::app::Reply r) {
      out.text(velkor::app::answer_line(id, r));
      inflight.end();
    });
  }
  // Whatever was sent has answered, the tray's jobs included, before the program ends.
  std::promise<void> drained;
  dispatcher.in_order([&drained] { drained.set_value(); });
  drained.get_future().wait();
  inflight.wait_idle();
  std::fflush(stdout);
#if VELKOR_SANITIZED
  // Sanitized builds end normally, so LeakSanitizer sees what the run kept. Background
  // tasks (the tunnel watch) wait on timers: stop them before the state they use goes.
  core->runtime.pool().stop();
  core->runtime.join();
  core.reset();
  return 0;
#else
  // Leave without unwinding the runtime: nothing is saved at exit.
  std::_Exit(0);
#endif
}
