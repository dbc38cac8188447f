#include "wiresock/install.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>

#include "common/text.h"
#include "log/log.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/download.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "store/data_folder.h"
#include "wiresock/engine.h"

namespace velkor::wiresock {
namespace fs = std::filesystem;

namespace {

const char* const kMsgDownloading = "دانلود موتور اتصال…";
const char* const kMsgVerifying = "بررسی امنیتی فایل نصب…";
const char* const kMsgInstalling = "نصب بی‌صدا — پنجره تأیید ویندوز را بپذیرید";
const char* const kMsgDone = "موتور اتصال آماده شد";
const char* const kMsgNetwork =
    "دانلود موتور اتصال ناموفق بود؛ اینترنت را بررسی کنید و دوباره تلاش کنید. اگر سایت سازندهٔ موتور روی این شبکه "
    "باز نمی‌شود، فایل نصب را از راه دیگری بگیرید و «انتخاب فایل نصب» را بزنید.";
const char* const kMsgBroken = "دانلود قطع شد؛ دوباره تلاش کنید.";
const char* const kMsgMismatch = "فایل دانلود‌شده معتبر نیست (عدم تطابق امضا). نصب لغو شد.";
const char* const kMsgElevation = "نصب انجام نشد — برای نصب موتور اتصال، تأیید دسترسی ویندوز لازم است.";
const char* const kMsgNotReady = "نصب موتور اتصال کامل نشد. لطفاً دوباره تلاش کنید.";
const char* const kMsgTooLarge = "فایل دانلودی موتور اتصال از اندازهٔ مجاز بزرگ‌تر است؛ دانلود لغو شد.";
const char* const kMsgStalled = "سرور دانلود دیگر داده‌ای نمی‌فرستد؛ دانلود متوقف شد. دوباره تلاش کنید.";
const char* const kMsgReplaced = "فایل نصب پس از بررسی امنیتی تغییر کرد. نصب لغو شد.";
const char* const kMsgCancelled = "نصب موتور اتصال لغو شد.";
const char* const kMsgClient = "برنامه نتوانست دانلود را آغاز کند؛ Velkor را ببندید، دوباره باز کنید و دوباره تلاش کنید.";
const char* const kMsgSave = "فایل نصب ذخیره نشد؛ فضای خالی دیسک را بررسی کنید و دوباره تلاش کنید.";
const char* const kMsgRead = "فایل نصب خوانده نشد؛ دوباره تلاش کنید.";
const char* const kMsgStart = "اجرای نصب‌کنندهٔ موتور اتصال ممکن نشد؛ دوباره تلاش کنید.";
const char* const kMsgPickedUnreadable = "فایلی که انتخاب کردید خوانده نشد؛ فایل دیگری انتخاب کنید.";
const char* const kMsgPickedMismatch =
    "فایلی که انتخاب کردید نصب‌کنندهٔ همان نسخه‌ای از موتور اتصال نیست که Velkor می‌شناسد (امضای آن نمی‌خواند) و "
    "اجرا نشد. نصب‌کنندهٔ نسخهٔ ۳.۴.۸.۱ برای ویندوز ۶۴ بیتی را بگیرید، یا دوباره دانلود را امتحان کنید.";

// The status with Persian digits: the player reads only the code, the log keeps the rest.
std::string http_error_message(long status) {
  return "سرور دانلود فایل نصب را نداد (خطای " + text::persian_digits(status) +
         "). کمی بعد دوباره تلاش کنید، یا اگر سایت سازندهٔ موتور روی این شبکه باز نمی‌شود، فایل نصب را از راه دیگری "
         "بگیرید و «انتخاب فایل نصب» را بزنید.";
}

// The system's words go to the log; the player reads what to do.
std::string installer_start_message(const std::string& error) {
  logging::error("engine.install.start_failure", error);
  return kMsgStart;
}

void send(EventSink& events, const char* stage, float progress, const std::string& message) {
  events.emit("setup-progress", setup_progress_json({stage, progress, message}));
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The setup running in this process, shared by every request that arrives meanwhile.
class Flight {
 public:
  void finish(Result<std::string> outcome) {
    std::lock_guard g(m_);
    if (outcome_) return;
    outcome_ = std::move(outcome);
    done_.notify_all();
  }
  Result<std::string> wait() {
    std::unique_lock l(m_);
    done_.wait(l, [&] { return outcome_.has_value(); });
    return *outcome_;
  }
  // Until the installer starts a cancel stops the setup; from then on it is too late
  // (the elevation prompt and the installer cannot be taken back halfway).
  bool cancel() {
    std::lock_guard g(m_);
    if (installing_) return false;
    cancelled_ = true;
    return true;
  }
  bool cancelled() const { return cancelled_.load(); }
  // False when a cancel came first: the installer must not start.
  bool begin_install() {
    std::lock_guard g(m_);
    if (cancelled_) return false;
    installing_ = true;
    return true;
  }

 private:
  std::mutex m_;
  std::condition_variable done_;
  std::optional<Result<std::string>> outcome_;
  std::atomic<bool> cancelled_{false};
  bool installing_ = false;  // under m_
};

// Download into `destination`; the failing step's message.
Task<Result<void>> download(EventSink& events, Runtime& runtime, const SetupOptions& options,
                            const fs::path& destination, const Flight& flight) {
  const std::string url = download_address();

  // Request and save, on the blocking pool: the transfer holds no task thread.
  std::uint64_t total = 0;
  int last_percent = 0;
  platform::DownloadEvents ev;
  ev.on_head = [&](const platform::DownloadHead& head) {
    if (head.status >= 400 && head.status <= 599) {
      logging::error("engine.download.http_failure",
                     logging::field("status", head.status_text()) + " " + logging::field("error", head.status_error()));
      return false;
    }
    total = head.length;
    logging::info("engine.download.started",
                  logging::field("status", head.status_text()) + " bytes=" + std::to_string(head.length));
    return true;
  };
  ev.on_piece = [&](std::uint64_t written) {
    if (total == 0) return;
    int percent = static_cast<int>(written * 100 / total);
    if (percent == last_percent) return;
    last_percent = percent;
    send(events, "downloading", static_cast<float>(static_cast<double>(written) / static_cast<double>(total)),
         kMsgDownloading);
  };
  ev.cancelled = [&flight] { return flight.cancelled(); };
  auto dl = co_await runtime.blocking(
      [&] { return platform::download_to_file(url, destination, kDownloadUserAgent, ev, options.download_limits); });
  // The client's and the system's own words go to the log; the player reads what to do.
  switch (dl.fault) {
    case platform::DownloadFault::none: co_return Result<void>{};
    case platform::DownloadFault::client:
      logging::error("engine.download.client_failure", dl.error);
      co_return fail(kMsgClient);
    case platform::DownloadFault::network:
      logging::error("engine.download.network_failure", dl.error);
      co_return fail(kMsgNetwork);
    case platform::DownloadFault::stopped: co_return fail(http_error_message(dl.head.status));
    case platform::DownloadFault::file:
      logging::error("engine.download.save_failure", dl.error);
      co_return fail(kMsgSave);
    case platform::DownloadFault::body:
      logging::error("engine.download.broken", dl.error + " written=" + std::to_string(dl.written));
      co_return fail(kMsgBroken);
    case platform::DownloadFault::too_large:
      logging::error("engine.download.too_large",
                     "limit_bytes=" + std::to_string(options.download_limits.max_bytes) +
                         " announced=" + std::to_string(dl.head.length) + " written=" + std::to_string(dl.written));
      co_return fail(kMsgTooLarge);
    case platform::DownloadFault::stalled:
      logging::error("engine.download.stalled", "stall_ms=" + std::to_string(options.download_limits.stall.count()) +
                                                    " written=" + std::to_string(dl.written));
      co_return fail(kMsgStalled);
    case platform::DownloadFault::cancelled:
      logging::info("engine.download.cancelled", "written=" + std::to_string(dl.written));
      co_return fail(kMsgCancelled);
  }
  co_return fail(kMsgBroken);
}

// Checks `source` against the digest and runs it. A downloaded file (picked false) is
// removed after a mismatch or a good run; a file the player picked is theirs and stays.
Task<Result<void>> verify_and_install(EventSink& events, Runtime& runtime, const SetupOptions& options,
                                      const fs::path& source, const fs::path& destination, bool picked,
                                      Flight& flight) {
  // Verify through a handle held until the installer has exited: the bytes checked
  // are the bytes that run.
  logging::info(picked ? "engine.install.picked" : "engine.install.downloaded", logging::field("path", platform::path_utf8(source)));
  send(events, "verifying", 1, kMsgVerifying);
  auto held = co_await runtime.blocking([&] { return platform::HeldFile::open(source); });
  if (!held) {
    logging::error("engine.install.read_failure", held.error());
    co_return fail(picked ? kMsgPickedUnreadable : kMsgRead);
  }
  auto digest = co_await runtime.blocking([&] { return held->sha256_hex(); });
  if (!digest) {
    logging::error("engine.install.read_failure", digest.error());
    co_return fail(picked ? kMsgPickedUnreadable : kMsgRead);
  }
  if (!digest_matches(*digest, options.expected_sha256)) {
    held->close();
    if (picked) {
      logging::error("engine.install.picked_mismatch", "sha256=" + *digest);
      co_return fail(kMsgPickedMismatch);
    }
    remove_quietly(destination);
    co_return fail(kMsgMismatch);
  }
  if (!flight.begin_install()) {
    held->close();
    if (!picked) remove_quietly(destination);
    co_return fail(kMsgCancelled);
  }

  logging::info("engine.install.verified", logging::field("path", platform::path_utf8(source)));
  send(events, "installing", 1, kMsgInstalling);
  auto code =
      co_await runtime.blocking([&] { return run_checked_installer(*held, destination, options.expected_sha256); });
  held->close();
  if (!code) co_return fail(code.error());
  if (*code != 0) co_return fail(kMsgElevation);
  logging::info("engine.install.installer_done");
  if (!picked) remove_quietly(destination);
  co_return Result<void>{};
}

std::mutex g_flight_m;
std::shared_ptr<Flight> g_flight;  // under g_flight_m

std::shared_ptr<Flight> running_flight() {
  std::lock_guard g(g_flight_m);
  return g_flight;
}

// Ends the flight whichever way the setup task ends (outcome, exception, cancellation).
struct FlightLanding {
  std::shared_ptr<Flight> flight;
  std::optional<Result<std::string>> outcome;
  ~FlightLanding() {
    {
      std::lock_guard g(g_flight_m);
      if (g_flight == flight) g_flight.reset();
    }
    flight->finish(outcome ? std::move(*outcome) : Result<std::string>(fail(kMsgNotReady)));
  }
};

Task<Result<std::string>> join_running(Runtime& runtime, std::shared_ptr<Flight> flight) {
  logging::info("engine.install.joined");
  // The wait holds a plain pointer: the parameter keeps the flight alive until it ends.
  Flight* f = flight.get();
  auto outcome = co_await runtime.blocking([f] { return f->wait(); });
  co_return outcome;
}

// picked: the installer file the player chose instead of a download.
Task<Result<std::string>> setup_once(EventSink& events, Runtime& runtime, const SetupOptions& options,
                                     Flight& flight, const std::optional<fs::path>& picked) {
  const fs::path destination = store::data_folder() / kInstallerFileName;
  logging::info("engine.install.plan", std::string("platform=") + kPlatformTag + " version=" + kExpectedVersion +
                                           " destination=" + platform::path_utf8(destination));

  // Exactly one last event: "cancelled" when the player stopped it, else "error".
  auto failed = [&](const std::string& message) -> Result<std::string> {
    if (flight.cancelled()) {
      logging::info("engine.install.cancelled");
      send(events, "cancelled", 0, kMsgCancelled);
      return fail(kMsgCancelled);
    }
    send(events, "error", 0, message);
    return fail(message);
  };

  if (!picked) {
    send(events, "downloading", 0, kMsgDownloading);
    auto got = co_await download(events, runtime, options, destination, flight);
    if (!got) co_return failed(got.error());
  }
  auto installed =
      co_await verify_and_install(events, runtime, options, picked.value_or(destination), destination, picked.has_value(), flight);
  if (!installed) co_return failed(installed.error());

  for (int i = 0; i < options.ready_probes; ++i) {
    auto st = co_await runtime.blocking([] { return probe_engine(); });
    if (st.installed && st.path) {
      logging::info("engine.install.ready", engine_status_fields(st));
      send(events, "done", 1, kMsgDone);
      co_return *st.path;
    }
    co_await Runtime::sleep(options.ready_interval);
  }
  logging::error("engine.install.timeout", std::string("the CLI/service was not ready after installation; expected=") +
                                               kExpectedVersion);
  co_return failed(kMsgNotReady);
}

// One setup at a time: a request while one runs waits for it and shares its outcome.
Task<Result<std::string>> fly(EventSink& events, Runtime& runtime, SetupOptions options,
                              std::optional<fs::path> picked) {
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard g(g_flight_m);
    if (!g_flight) {
      g_flight = std::make_shared<Flight>();
      leader = true;
    }
    flight = g_flight;
  }
  if (!leader) co_return co_await join_running(runtime, std::move(flight));
  Flight& f = *flight;
  FlightLanding landing{std::move(flight), std::nullopt};
  landing.outcome = co_await setup_once(events, runtime, options, f, picked);
  co_return *landing.outcome;
}

}  // namespace

json setup_progress_json(const SetupProgress& p) {
  json j = json::object();
  j["stage"] = p.stage;
  if (std::isfinite(p.progress)) {
    // The shortest text that reads back as this float, so 0.01 stays 0.01.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, p.progress);
    j["progress"] = std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
  } else {
    j["progress"] = nullptr;
  }
  j["message"] = p.message;
  return j;
}

std::string download_address(const char* override_value) {
  if (override_value && text::valid_utf8(override_value)) return override_value;
  return kDownloadAddress;
}

std::string download_address() {
  auto v = platform::environment_variable(kDownloadOverrideVar);
  return download_address(v ? v->c_str() : nullptr);
}

bool digest_matches(std::string_view computed, std::string_view expected) {
  return computed.size() == expected.size() && text::iequals_ascii(computed, expected);
}

std::string installer_script(const fs::path& installer) {
  return "$p = Start-Process -FilePath " + powershell_quote(platform::path_utf8(installer)) +
         " -ArgumentList '/quiet','/norestart' -Verb RunAs -Wait -PassThru; exit $p.ExitCode";
}

Result<int> run_checked_installer(platform::HeldFile& held, const fs::path& installer,
                                  std::string_view expected_sha256) {
  // A folder no one else made: its name is new and creating it must succeed here.
  fs::path dir;
  std::error_code ec;
  for (int i = 0; i < 16 && dir.empty(); ++i) {
    fs::path candidate = installer.parent_path() / ("run-" + std::to_string(std::random_device{}()));
    if (fs::create_directory(candidate, ec)) dir = candidate;
  }
  if (dir.empty()) return fail(installer_start_message(ec ? ec.message() : "no new folder"));
  struct Remove {
    fs::path dir;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove{dir};
  platform::create_private_folders(dir);
  const fs::path copy = dir / installer.filename();
  // The held handle reads what the file holds now: a rewrite in place since the check
  // shows here as another digest. A file put at the path instead does not matter.
  auto digest = held.copy_to(copy);
  if (!digest) return fail(installer_start_message(digest.error()));
  if (!digest_matches(*digest, expected_sha256)) {
    logging::error("engine.install.replaced", logging::field("path", platform::path_utf8(installer)));
    return fail(kMsgReplaced);
  }
  // Held while it runs: on Windows nothing can write it meanwhile.
  auto running = platform::HeldFile::open(copy);
  if (!running) return fail(installer_start_message(running.error()));
  auto p = platform::Process::start("powershell", {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                                   "-Command", installer_script(copy)});
  if (!p) return fail(installer_start_message(p.error()));
  const int code = (*p)->wait().code;
  running->close();
  return code;
}

Task<Result<std::string>> run_engine_setup(EventSink& events, Runtime& runtime, SetupOptions options) {
  co_return co_await fly(events, runtime, std::move(options), std::nullopt);
}

Task<Result<std::string>> install_from_file(EventSink& events, Runtime& runtime, SetupOptions options,
                                            std::filesystem::path installer) {
  co_return co_await fly(events, runtime, std::move(options), std::move(installer));
}

bool cancel_engine_setup() {
  std::lock_guard g(g_flight_m);
  return g_flight && g_flight->cancel();
}

Task<Result<std::string>> ensure_engine(EventSink& events, Runtime& runtime, SetupOptions options) {
  if (auto flight = running_flight()) co_return co_await join_running(runtime, std::move(flight));
  auto st = co_await runtime.blocking([] { return probe_engine(); });
  if (st.installed && st.path) {
    logging::info("engine.present", engine_status_fields(st));
    co_return *st.path;
  }
  logging::warn("engine.repair_needed", engine_status_fields(st) + " expected=" + kExpectedVersion);
  co_return co_await run_engine_setup(events, runtime, options);
}

}  // namespace velkor::wiresock
