// Engine setup through velkor-headless: stand-in tools and installer, the installer
// served from a loopback server named by VELKOR_WIRESOCK_URL.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "support/engine_sim.h"

namespace velkor {
namespace {
namespace fs = std::filesystem;
using testing::Headless;
using testing::HttpConn;
using testing::HttpRequest;
using testing::LoopbackHttp;
using testing::SimMachine;

const std::string kNetwork =
    "دانلود موتور اتصال ناموفق بود؛ اینترنت را بررسی کنید و دوباره تلاش کنید. اگر سایت سازندهٔ موتور روی این شبکه "
    "باز نمی‌شود، فایل نصب را از راه دیگری بگیرید و «انتخاب فایل نصب» را بزنید.";
const std::string kCancelled = "نصب موتور اتصال لغو شد.";
const std::string kPickedMismatch =
    "فایلی که انتخاب کردید نصب‌کنندهٔ همان نسخه‌ای از موتور اتصال نیست که Velkor می‌شناسد (امضای آن نمی‌خواند) و "
    "اجرا نشد. نصب‌کنندهٔ نسخهٔ ۳.۴.۸.۱ برای ویندوز ۶۴ بیتی را بگیرید، یا دوباره دانلود را امتحان کنید.";
const std::string kPickedUnreadable = "فایلی که انتخاب کردید خوانده نشد؛ فایل دیگری انتخاب کنید.";

// The player reads the status code in Persian digits and what to do, never the client's English.
std::string refused_by_server(const std::string& code) {
  return "سرور دانلود فایل نصب را نداد (خطای " + code +
         "). کمی بعد دوباره تلاش کنید، یا اگر سایت سازندهٔ موتور روی این شبکه باز نمی‌شود، فایل نصب را از راه دیگری "
         "بگیرید و «انتخاب فایل نصب» را بزنید.";
}
const std::string kBroken = "دانلود قطع شد؛ دوباره تلاش کنید.";
const std::string kMismatch = "فایل دانلود‌شده معتبر نیست (عدم تطابق امضا). نصب لغو شد.";
const std::string kElevation = "نصب انجام نشد — برای نصب موتور اتصال، تأیید دسترسی ویندوز لازم است.";
const std::string kNotReady = "نصب موتور اتصال کامل نشد. لطفاً دوباره تلاش کنید.";
const std::string kTooLarge = "فایل دانلودی موتور اتصال از اندازهٔ مجاز بزرگ‌تر است؛ دانلود لغو شد.";
const std::string kStalled = "سرور دانلود دیگر داده‌ای نمی‌فرستد؛ دانلود متوقف شد. دوباره تلاش کنید.";

std::vector<json> progress_events(Headless& h) {
  std::vector<json> out;
  for (auto& n : h.notices())
    if (n.value("event", "") == "setup-progress") out.push_back(n["payload"]);
  return out;
}

std::vector<std::string> stages(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (auto& e : events) {
    std::string s = e["stage"];
    if (out.empty() || out.back() != s) out.push_back(s);
  }
  return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& want) {
  return std::find(lines.begin(), lines.end(), want) != lines.end();
}

std::string cli_path(const SimMachine& m) { return platform::path_utf8(m.engine_dir() / "wiresock-connect-cli.exe"); }

TEST(InstallEngine, FreshMachineRunsTheWholeSetup) {
  SimMachine m;
  LoopbackHttp server(testing::serve_installer());
  Headless h(m.options(server.url("/download?product=engine")));
  auto r = h.call("install_engine");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(dump_compact(r["ok"]), R"({"installed":true,"path":)" + json(cli_path(m)).dump() +
                                        R"(,"version":"3.4.8.1","serviceRunning":true})");

  auto ev = progress_events(h);
  ASSERT_GE(ev.size(), 5u);
  EXPECT_EQ(dump_compact(ev.front()), R"({"stage":"downloading","progress":0.0,"message":"دانلود موتور اتصال…"})");
  EXPECT_EQ(stages(ev), (std::vector<std::string>{"downloading", "verifying", "installing", "done"}));
  EXPECT_EQ(ev[ev.size() - 4]["progress"], 1);  // the last downloading event reports the whole file
  EXPECT_EQ(dump_compact(ev[ev.size() - 3]), R"({"stage":"verifying","progress":1.0,"message":"بررسی امنیتی فایل نصب…"})");
  EXPECT_EQ(dump_compact(ev[ev.size() - 2]),
            R"({"stage":"installing","progress":1.0,"message":"نصب بی‌صدا — پنجره تأیید ویندوز را بپذیرید"})");
  EXPECT_EQ(dump_compact(ev.back()), R"({"stage":"done","progress":1.0,"message":"موتور اتصال آماده شد"})");

  const std::string dest = platform::path_utf8(m.data() / "wiresock-setup.exe");
  auto lines = testing::log_events(m.data(), {"engine."});
  const std::string ready = "path=" + cli_path(m) + " version=3.4.8.1 service_running=true";
  const std::vector<std::string> expected = {
      "INFO engine.install.start",
      "WARN engine.repair_needed path=none version=\"not installed\" service_running=false expected=3.4.8.1",
      "INFO engine.install.plan platform=x64 version=3.4.8.1 destination=" + dest,
      "INFO engine.download.started status=\"200 OK\" bytes=" + std::to_string(SimMachine::installer_bytes().size()),
      "INFO engine.install.downloaded path=" + dest,
      "INFO engine.install.verified path=" + dest,
      "INFO engine.install.installer_done",
      "INFO engine.install.ready " + ready,
      "INFO engine.install.success " + ready,
  };
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(fs::exists(dest));  // deleted after a successful run

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/download?product=engine");
  EXPECT_EQ(reqs[0].headers["user-agent"], "Velkor-Desktop/1.2.1");
  auto ps = m.calls_of("powershell");
  ASSERT_EQ(ps.size(), 1u);
  // The checked bytes run from a copy in a fresh folder beside the download.
  const std::string copy = testing::read_text(m.state() / "installer.ran");
  EXPECT_EQ(platform::path_from_utf8(copy).parent_path().parent_path(), platform::path_from_utf8(dest).parent_path());
  EXPECT_EQ(dump_compact(ps[0]),
            dump_compact(json{"powershell", "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
                              "$p = Start-Process -FilePath '" + copy +
                                  "' -ArgumentList '/quiet','/norestart' -Verb RunAs -Wait -PassThru; exit "
                                  "$p.ExitCode"}));
}

TEST(InstallEngine, ReadyEngineIsLeftAlone) {
  SimMachine m(/*engine_installed=*/true);
  LoopbackHttp server(testing::serve_installer());
  Headless h(m.options(server.url("/")));
  auto r = h.call("install_engine");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["installed"], true);
  EXPECT_TRUE(progress_events(h).empty());
  EXPECT_TRUE(server.requests().empty());
  const std::string st = "path=" + cli_path(m) + " version=3.4.8.1 service_running=true";
  EXPECT_EQ(testing::log_events(m.data(), {"engine."}),
            (std::vector<std::string>{"INFO engine.install.start", "INFO engine.present " + st,
                                      "INFO engine.install.success " + st}));
}

TEST(RepairEngine, ReinstallsAReadyEngine) {
  SimMachine m(/*engine_installed=*/true);
  LoopbackHttp server(testing::serve_installer());
  Headless h(m.options(server.url("/")));
  auto r = h.call("repair_engine");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["installed"], true);
  EXPECT_EQ(stages(progress_events(h)), (std::vector<std::string>{"downloading", "verifying", "installing", "done"}));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(m.calls_of("installer").size(), 1u);
  auto lines = testing::log_events(m.data(), {"engine.repair"});
  EXPECT_EQ(lines.front(), "INFO engine.repair.command_start");
  EXPECT_EQ(lines[1], "INFO engine.repair.start expected=3.4.8.1");
  EXPECT_EQ(lines.back(), "INFO engine.repair.success path=" + cli_path(m) + " version=3.4.8.1 service_running=true");
}

// A wrong version or a stopped service is not ready: the setup runs and fixes it.
TEST(InstallEngine, PresentButNotReadyIsRepaired) {
  for (auto [knob, value, fields] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"engine.version", "3.4.7.2", "version=3.4.7.2 service_running=true"},
           {"service.state", "STOPPED", "version=3.4.8.1 service_running=false"}}) {
    SCOPED_TRACE(knob);
    SimMachine m(true);
    m.knob(knob, value);
    LoopbackHttp server(testing::serve_installer());
    Headless h(m.options(server.url("/")));
    auto r = h.call("install_engine");
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r["ok"]["installed"], true);
    EXPECT_TRUE(has_line(testing::log_events(m.data(), {"engine.repair_needed"}),
                         "WARN engine.repair_needed path=" + cli_path(m) + " " + fields + " expected=3.4.8.1"));
  }
}

struct FailureRow {
  const char* name;
  testing::HttpHandler serve;        // null: the URL below is used as it is
  std::string url;                   // when serve is null
  std::vector<std::string> knobs;    // stand-in knobs, "name=value"
  std::string message;               // exact; a trailing "*" matches a prefix
  std::string log_line;              // "LEVEL key fields" expected among the engine lines ("" none)
  bool installer_left;               // wiresock-setup.exe still in the data folder
  bool installer_ran;
  std::vector<std::string> env = {};  // extra environment of velkor-headless
};

// Handlers that hold the connection open until the row is over.
void hold_until(const std::atomic<bool>& released) {
  while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::vector<FailureRow> failure_rows(const std::atomic<bool>& released) {
  auto status = [](int code, const char* reason) {
    return [=](const HttpRequest&, HttpConn& c) { c.send(LoopbackHttp::response(code, reason, "no such file")); };
  };
  return {
      {"not found", status(404, "Not Found"), "", {}, refused_by_server("۴۰۴"),
       "ERROR engine.download.http_failure status=\"404 Not Found\" error=\"HTTP status client error (404 Not Found)\"",
       false, false},
      {"server error", status(500, "Internal Server Error"), "", {}, refused_by_server("۵۰۰"),
       "ERROR engine.download.http_failure status=\"500 Internal Server Error\" error=\"HTTP status server error "
       "(500 Internal Server Error)\"",
       false, false},
      {"nothing listening", nullptr, "http://127.0.0.1:9/setup.exe", {}, kNetwork,
       "ERROR engine.download.network_failure *", false, false},
      {"empty address", nullptr, "", {}, kNetwork, "ERROR engine.download.network_failure *", false, false},
      {"malformed address", nullptr, "http://[::1/x y", {}, kNetwork, "ERROR engine.download.network_failure *",
       false, false},
      {"dropped mid-body",
       [](const HttpRequest&, HttpConn& c) {
         std::string body = SimMachine::installer_bytes();
         c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
         c.send(body.substr(0, body.size() / 2));
       },
       "", {}, kBroken, "", false, false},
      {"wrong bytes",
       [](const HttpRequest&, HttpConn& c) {
         std::string body = SimMachine::installer_bytes();
         body[body.size() / 2] ^= 1;
         c.send(LoopbackHttp::response(200, "OK", body));
       },
       "", {}, kMismatch, "", false, false},
      {"elevation refused", testing::serve_installer(), "", {"elevation.refuse="}, kElevation, "", true, false},
      {"installer fails", testing::serve_installer(), "", {"installer.code=1603"}, kElevation, "", true, true},
      {"never ready", testing::serve_installer(), "", {"installer.service=STOPPED"}, kNotReady,
       "ERROR engine.install.timeout the CLI/service was not ready after installation; expected=3.4.8.1", false,
       true},
      {"endless body",
       [](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
         const std::string piece(64 * 1024, 'x');
         while (c.send(piece)) {
         }
       },
       "", {}, kTooLarge, "ERROR engine.download.too_large limit_bytes=1048576 announced=0 *", false, false,
       {"VELKOR_TEST_DOWNLOAD_MAX_BYTES=1048576"}},
      {"silent server", [&released](const HttpRequest&, HttpConn&) { hold_until(released); }, "", {}, kStalled,
       "ERROR engine.download.stalled stall_ms=1500 written=0", false, false, {"VELKOR_TEST_DOWNLOAD_STALL_MS=1500"}},
      {"silent mid-body",
       [&released](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(500, 'x'));
         hold_until(released);
       },
       "", {}, kStalled, "ERROR engine.download.stalled stall_ms=1500 written=500", false, false,
       {"VELKOR_TEST_DOWNLOAD_STALL_MS=1500"}},
  };
}

TEST(InstallEngine, FailuresReportTheirStep) {
  std::atomic<bool> released{false};
  for (const auto& row : failure_rows(released)) {
    SCOPED_TRACE(row.name);
    released = false;
    SimMachine m;
    for (const auto& k : row.knobs) {
      auto eq = k.find('=');
      m.knob(k.substr(0, eq), k.substr(eq + 1));
    }
    std::unique_ptr<LoopbackHttp> server;
    if (row.serve) server = std::make_unique<LoopbackHttp>(row.serve);
    struct Release {
      std::atomic<bool>& flag;
      ~Release() { flag = true; }
    } release{released};
    Headless h(m.options(server ? server->url("/setup") : row.url, row.env));
    auto r = h.call("install_engine");
    ASSERT_TRUE(r.contains("err")) << r.dump();
    EXPECT_EQ(r["err"], row.message);

    auto ev = progress_events(h);
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev.front()["stage"], "downloading");
    EXPECT_EQ(ev.front()["progress"], 0.0);
    EXPECT_EQ(dump_compact(ev.back()), dump_compact(json{{"stage", "error"}, {"progress", 0.0}, {"message", row.message}}));
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const json& e) { return e["stage"] == "error"; }), 1);

    auto lines = testing::log_events(m.data(), {"engine."});
    if (!row.log_line.empty()) {
      bool found = false;
      for (const auto& l : lines) {
        if (row.log_line.back() == '*' ? l.rfind(row.log_line.substr(0, row.log_line.size() - 1), 0) == 0
                                       : l == row.log_line)
          found = true;
      }
      EXPECT_TRUE(found) << row.log_line;
    }
    EXPECT_EQ(lines.back(), "ERROR engine.install.failure " + row.message);
    EXPECT_EQ(fs::exists(m.data() / "wiresock-setup.exe"), row.installer_left);
    EXPECT_EQ(m.has("installer.ran"), row.installer_ran);
    if (std::string(row.name) == "never ready") {
      EXPECT_EQ(m.calls_of("sc.exe").size(), 20u);
    }
    EXPECT_TRUE(testing::stray_processes(m.state(), h.pid()).empty());
  }
}

TEST(InstallEngine, ProgressFollowsWholePercents) {
  struct Row {
    const char* name;
    testing::HttpHandler serve;
  };
  const std::string body = SimMachine::installer_bytes();
  const std::vector<Row> rows = {
      // Single bytes for the small script installer; for the Windows program, a thousand pieces.
      {"tiny pieces",
       [body](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
         const std::size_t piece = std::max<std::size_t>(1, body.size() / 1000);
         for (std::size_t at = 0; at < body.size(); at += piece) {
           c.send(body.data() + at, std::min(piece, body.size() - at));
           std::this_thread::sleep_for(std::chrono::microseconds(200));
         }
       }},
      {"no length announced",
       [body](const HttpRequest&, HttpConn& c) { c.send(LoopbackHttp::response(200, "OK", body, false)); }},
      {"redirected",
       [body](const HttpRequest& req, HttpConn& c) {
         if (req.target == "/final") c.send(LoopbackHttp::response(200, "OK", body));
         else c.send(LoopbackHttp::response(302, "Found", "", true, "Location: /final\r\n"));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimMachine m;
    LoopbackHttp server(row.serve);
    Headless h(m.options(server.url("/setup")));
    auto r = h.call("install_engine");
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    auto ev = progress_events(h);
    std::vector<double> downloading;
    for (auto& e : ev)
      if (e["stage"] == "downloading") downloading.push_back(e["progress"].get<double>());
    EXPECT_EQ(stages(ev), (std::vector<std::string>{"downloading", "verifying", "installing", "done"}));
    if (std::string(row.name) == "no length announced") {
      EXPECT_EQ(downloading, std::vector<double>{0.0});
      EXPECT_TRUE(has_line(testing::log_events(m.data(), {"engine.download"}),
                           "INFO engine.download.started status=\"200 OK\" bytes=0"));
      continue;
    }
    // Strictly growing whole percents, at most one event for each, ending at 1.
    EXPECT_LE(downloading.size(), 101u);
    for (std::size_t i = 1; i < downloading.size(); ++i)
      EXPECT_GT(static_cast<int>(downloading[i] * 100 + 1e-6), static_cast<int>(downloading[i - 1] * 100 + 1e-6));
    EXPECT_EQ(downloading.back(), 1.0);
    if (std::string(row.name) == "tiny pieces") {
      EXPECT_GT(downloading.size(), 50u);
    }
  }
}

// Every character PowerShell takes for a single quote, in the data folder and the engine folder.
TEST(InstallEngine, FoldersWithQuoteCharacters) {
  for (const std::string q : {"'", "\u2018", "\u2019", "\u201A", "\u201B"}) {
    SCOPED_TRACE(q);
    SimMachine m(false, "player" + q + "s data", "engine" + q + "s folder");
    LoopbackHttp server(testing::serve_installer());
    Headless h(m.options(server.url("/")));
    auto r = h.call("install_engine");
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r["ok"]["path"], cli_path(m));
    EXPECT_EQ(r["ok"]["version"], "3.4.8.1");  // the probe's script named the client correctly
    auto ps = m.calls_of("powershell");
    ASSERT_EQ(ps.size(), 1u);
    const std::string script = ps[0].back();
    EXPECT_NE(script.find("player" + q + q + "s data"), std::string::npos) << script;
    // A copy of the checked bytes ran, from a fresh folder beside the download; both are gone.
    const fs::path ran = platform::path_from_utf8(testing::read_text(m.state() / "installer.ran"));
    EXPECT_EQ(ran.parent_path().parent_path(), m.data()) << platform::path_utf8(ran);
    EXPECT_EQ(ran.filename(), "wiresock-setup.exe");
    EXPECT_FALSE(fs::exists(ran.parent_path()));
  }
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

// A second setup while the first waits at the elevation prompt: it waits for the
// first and shares its outcome; the file the first checked is the one that runs.
TEST(InstallEngine, SecondSetupSharesTheRunningOne) {
  const std::string good = SimMachine::installer_bytes();
  // Bytes that would run unchecked if the second request rewrote the file.
  const std::string evil = "#!/bin/sh\n. \"$VELKOR_SIM_DIR/_simlib.sh\"\ntouch \"$S/evil.ran\"\nexit 0\n";
  for (const auto& [first, second, installed] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"repair_engine", "repair_engine", true},
           {"install_engine", "install_engine", false},
           {"install_engine", "repair_engine", false}}) {
    SCOPED_TRACE(first + " then " + second);
    SimMachine m(installed);
    m.knob("elevation.delay", "2");
    std::atomic<int> served{0};
    LoopbackHttp server([&](const HttpRequest&, HttpConn& c) {
      c.send(LoopbackHttp::response(200, "OK", served++ == 0 ? good : evil));
    });
    Headless h(m.options(server.url("/setup")));
    const int a = h.send(first);
    // The first is at the prompt once PowerShell was called for the installer.
    for (int i = 0; i < 600 && m.calls_of("powershell").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(m.calls_of("powershell").size(), 1u);
    const int b = h.send(second);
    const json ra = h.wait_reply(a), rb = h.wait_reply(b);
    EXPECT_TRUE(ra.contains("ok")) << ra.dump();
    EXPECT_EQ(dump_compact(ra["ok"]), dump_compact(rb.value("ok", json())));
    EXPECT_FALSE(m.has("evil.ran"));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(m.calls_of("installer").size(), 1u);
    EXPECT_EQ(m.calls_of("powershell").size(), 1u);
    auto ev = progress_events(h);
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const json& e) { return e["stage"] == "done"; }), 1);
    EXPECT_TRUE(has_line(testing::log_events(m.data(), {"engine.install.joined"}), "INFO engine.install.joined"));
  }
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

// A finished setup is over: the next one in the same process downloads and installs
// again and answers with its own outcome, whichever way the first one ended.
TEST(InstallEngine, EachSetupAfterAFinishedOneRunsAfresh) {
  struct Row {
    const char* first;
    bool first_fails;
    const char* second;
    bool installed;  // the engine is ready before the first setup
  };
  const Row rows[] = {
      {"install_engine", true, "install_engine", false},
      {"install_engine", true, "repair_engine", false},
      {"repair_engine", false, "repair_engine", true},
      {"install_engine", false, "repair_engine", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.first) + (row.first_fails ? " failing, then " : " succeeding, then ") + row.second);
    SimMachine m(row.installed);
    LoopbackHttp server(testing::serve_installer());
    Headless h(m.options(server.url("/setup")));
    // The installer's exit code decides: the same download passes or fails the setup.
    auto set_failing = [&](bool failing) {
      if (failing) m.knob("installer.code", "1603");
      else m.remove_knob("installer.code");
    };
    set_failing(row.first_fails);
    const json a = h.call(row.first);
    const std::size_t events_before = progress_events(h).size();
    set_failing(!row.first_fails);
    const json b = h.call(row.second);

    const json& failed = row.first_fails ? a : b;
    const json& succeeded = row.first_fails ? b : a;
    EXPECT_EQ(failed.value("err", ""), kElevation) << failed.dump();
    ASSERT_TRUE(succeeded.contains("ok")) << succeeded.dump();
    EXPECT_EQ(succeeded["ok"]["path"], cli_path(m));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(m.calls_of("installer").size(), 2u);
    // The second setup sent its own events, from the start to its own end.
    auto ev = progress_events(h);
    ASSERT_GT(ev.size(), events_before);
    const std::vector<json> second(ev.begin() + static_cast<std::ptrdiff_t>(events_before), ev.end());
    EXPECT_EQ(stages(second).front(), "downloading");
    EXPECT_EQ(stages(second).back(), row.first_fails ? "done" : "error");
    EXPECT_FALSE(has_line(testing::log_events(m.data(), {"engine.install.joined"}), "INFO engine.install.joined"));
  }
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

// The player leaves the first download: it stops at once whether bytes were flowing or the
// server had gone quiet, leaves no partial file, ends with one "cancelled" event and no
// "error", and the next try downloads afresh.
TEST(InstallEngine, CancelStopsTheDownloadAndLeavesNothing) {
#ifdef _WIN32
  // WinHTTP's wait for the next byte is not interrupted by a cancel: against a server gone
  // quiet the setup ends at the 30 s stall limit (on the real-Windows check list).
  GTEST_SKIP() << "a cancel during a silent wait ends at WinHTTP's stall limit";
#endif
  struct Row {
    const char* name;
    std::size_t sent_before_stall;  // body bytes the server sends before it goes quiet
  };
  for (const Row row : {Row{"stalled mid-body", 500}, Row{"stalled before the head", 0}}) {
    SCOPED_TRACE(row.name);
    std::atomic<bool> released{false};
    std::atomic<int> served{0};
    SimMachine m;
    LoopbackHttp server([&](const HttpRequest&, HttpConn& c) {
      if (served++ > 0) {
        c.send(LoopbackHttp::response(200, "OK", SimMachine::installer_bytes()));
        return;
      }
      if (row.sent_before_stall > 0)
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(row.sent_before_stall, 'x'));
      hold_until(released);
    });
    struct Release {
      std::atomic<bool>& flag;
      ~Release() { flag = true; }
    } release{released};
    // The product's 30 s stall limit: only the cancel can end this download soon.
    Headless h(m.options(server.url("/setup")));
    const int id = h.send("install_engine");
    const fs::path partial = m.data() / "wiresock-setup.exe";
    for (int i = 0; i < 400 && (served == 0 || (row.sent_before_stall > 0 && !fs::exists(partial))); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (row.sent_before_stall > 0) {
      ASSERT_TRUE(fs::exists(partial));  // the cancel below has a half-written file to remove
    }

    EXPECT_EQ(dump_compact(h.call("cancel_engine_setup").value("ok", json())), R"({"cancelled":true})");
    const json r = h.wait_reply(id, std::chrono::seconds(20));
    EXPECT_EQ(r.value("err", ""), kCancelled) << r.dump();
    EXPECT_FALSE(fs::exists(partial));
    auto ev = progress_events(h);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(dump_compact(ev.back()), dump_compact(json{{"stage", "cancelled"}, {"progress", 0.0}, {"message", kCancelled}}));
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const json& e) { return e["stage"] == "cancelled"; }), 1);
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const json& e) { return e["stage"] == "error"; }), 0);
    EXPECT_FALSE(m.has("installer.ran"));
    auto lines = testing::log_events(m.data(), {"engine."});
    EXPECT_TRUE(has_line(lines, "INFO engine.download.cancelled written=" + std::to_string(row.sent_before_stall)));
    EXPECT_EQ(lines.back(), "ERROR engine.install.failure " + kCancelled);

    // Nothing runs now: a cancel has nothing to stop, and the retry is a whole new setup.
    EXPECT_EQ(dump_compact(h.call("cancel_engine_setup").value("ok", json())), R"({"cancelled":false})");
    const json again = h.call("install_engine");
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    EXPECT_EQ(progress_events(h).back()["stage"], "done");
    EXPECT_FALSE(fs::exists(partial));
  }
}

// Once the installer runs the cancel is refused: the elevation prompt cannot be taken back.
TEST(InstallEngine, CancelIsRefusedOnceTheInstallerRuns) {
  SimMachine m;
  m.knob("elevation.delay", "1");
  LoopbackHttp server(testing::serve_installer());
  Headless h(m.options(server.url("/setup")));
  const int id = h.send("install_engine");
  for (int i = 0; i < 600 && m.calls_of("powershell").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(dump_compact(h.call("cancel_engine_setup").value("ok", json())), R"({"cancelled":false})");
  const json r = h.wait_reply(id);
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(progress_events(h).back()["stage"], "done");
}

// For networks where the vendor's site is filtered: the player's own copy of the installer,
// checked against the same digest as a download, and theirs to keep whatever happens.
TEST(InstallEngine, InstallerFileThePlayerPicked) {
  struct Row {
    const char* name;
    std::string bytes;  // what the picked file holds; empty: no file there
    std::string error;  // empty: installs
  };
  std::string tampered = SimMachine::installer_bytes();
  tampered[tampered.size() / 2] ^= 1;
  const Row rows[] = {
      {"the vendor's installer", SimMachine::installer_bytes(), ""},
      {"another file", tampered, kPickedMismatch},
      {"nothing at the path", "", kPickedUnreadable},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimMachine m;
    LoopbackHttp server(testing::serve_installer());
    Headless h(m.options(server.url("/setup")));
    const fs::path picked = m.state() / "دانلودها" / "wiresock-secure-connect-x64-3.4.8.1.exe";
    fs::create_directories(picked.parent_path());
    if (!row.bytes.empty()) testing::write_text(picked, row.bytes);

    const json r = h.call("install_engine_from_file", {{"path", platform::path_utf8(picked)}});
    auto ev = progress_events(h);
    EXPECT_TRUE(server.requests().empty());  // nothing downloaded
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.front()["stage"], "verifying");
    EXPECT_EQ(fs::exists(picked), !row.bytes.empty());
    EXPECT_FALSE(fs::exists(m.data() / "wiresock-setup.exe"));
    if (row.error.empty()) {
      ASSERT_TRUE(r.contains("ok")) << r.dump();
      EXPECT_EQ(r["ok"]["path"], cli_path(m));
      EXPECT_EQ(stages(ev), (std::vector<std::string>{"verifying", "installing", "done"}));
      EXPECT_EQ(m.calls_of("installer").size(), 1u);
      EXPECT_EQ(testing::read_text(picked), row.bytes);
    } else {
      EXPECT_EQ(r.value("err", ""), row.error) << r.dump();
      EXPECT_EQ(dump_compact(ev.back()), dump_compact(json{{"stage", "error"}, {"progress", 0.0}, {"message", row.error}}));
      EXPECT_FALSE(m.has("installer.ran"));
      EXPECT_TRUE(m.calls_of("powershell").empty());
    }
  }
}

}  // namespace
}  // namespace velkor
